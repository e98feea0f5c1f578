/*
 * Renders variables as text: a heading for each, then its data in rows built by HexLine. A
 * variable with no data gets the heading alone.
 */
#include "VarsDump.h"

#include <cstdio>

#include "ValueText.h"

namespace qv::host::qvsim {
namespace {

constexpr size_t kBytesPerLine = 16;

std::string HexLine(const std::vector<uint8_t> &Data, size_t Offset) {
  char Text[16];
  // An offset of up to eight digits takes 12 characters and the NUL, so it fits in Text.
  std::snprintf(Text, sizeof(Text), "  %08zX: ", Offset);
  std::string Line = Text;
  std::string Hex, Ascii;
  for (size_t I = Offset; I < Data.size() && I < Offset + kBytesPerLine; ++I) {
    std::snprintf(Text, sizeof(Text), "%02X ", Data[I]);
    Hex += Text;
    Ascii += (Data[I] >= 0x20 && Data[I] < 0x7f) ? static_cast<char>(Data[I]) : '.';
  }
  // Pads a short last row to 48 characters so the ASCII columns line up: 4 bytes give 12
  // characters, then 36 spaces.
  Hex.resize(kBytesPerLine * 3, ' ');
  return Line + Hex + " *" + Ascii + "*\n";
}

} // namespace

std::string DumpVariables(const std::vector<Variable> &Variables) {
  std::string Text;
  for (const Variable &V : Variables) {
    char Size[32];
    std::snprintf(Size, sizeof(Size), "0x%zX", V.Data.size());
    Text += "Variable " + AttributesText(V.Attributes, '+') + " '" + VariableLabel(V.Name, V.Guid) +
            "' DataSize = " + Size + "\n";
    for (size_t Offset = 0; Offset < V.Data.size(); Offset += kBytesPerLine)
      Text += HexLine(V.Data, Offset);
  }
  return Text;
}

} // namespace qv::host::qvsim
