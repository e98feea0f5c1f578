// Step 15 of the UEFI pass: the list's display text for setup's string slot and UEFI_STRING_MARSHAL,
// and its disk map for the SMM side, both from the final record. Nothing is published from here
// yet. Whatever lands here keeps the rule of every other write of the pass: identical stored bytes
// are left alone, so that an unchanged machine writes nothing.
#include "UefiPass.h"

VOID PublishUefiListTexts(const QV_ORDER_RECORD *List) {}
