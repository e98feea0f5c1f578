// Must fail to compile with the driver flags: PE images never run global constructors.
struct Counter {
  Counter() : Value(Next()) {}
  static int Next();
  int Value;
};
Counter mCounter;
