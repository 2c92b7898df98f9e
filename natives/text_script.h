// The text script of an added object, as the rule-line natives read it: the
// object setScriptAdded chooses, its current line (set by setLine or found by
// gotoLabel) and the line count getNbLine records. One process-wide record,
// used by the main thread only.
#pragma once

#include <cstdint>
#include <string>

struct TextScriptState {
    int32_t object = -1;      // added object of the current scene; -1 none
    int32_t lineNumber = -1;  // of the current line, from 0; -1 none
    bool hasLine = false;     // whether `line` is the current (rule) line
    std::string line;         // cleaned; the rule-line tests cut it at its first ':'
    int32_t lineCount = 0;    // recorded by getNbLine
};

extern TextScriptState textScript;

// Longest line kept (tabs become spaces, carriage returns and line feeds go).
constexpr int kTextScriptLineLimit = 4095;
std::string cleanTextScriptLine(const std::string& line);

// The property text of the chosen object (or of added object `n`) of the
// current scene; null when there is none.
const char* textScriptText();
const char* addedObjectText(int32_t n);
