// Before Windows starts no volume has a drive letter whose references could
// follow a change: the boot-time program's CORVEX operation does nothing.
#include "core/kxtypes.h"

KXRESULT enFixLetterReferences(char oldLetter, char newLetter);

KXRESULT enFixLetterReferences(char, char) { return KX_OK; }
