// Statement closures of assignment lines.
#include "script/runtime/statement_closures.h"

StatementClosure opListClosureTable[kOpListClosureCount] = {};
StatementClosure jitClosureTable[kJitClosureCount] = {};
std::atomic<StatementClosure*> selectedClosureTable{opListClosureTable};
