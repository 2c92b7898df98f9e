// The generation-command interpreter: one line against a scene, and the
// store of lines a script queues and runs (the engine side of the natives
// DuzAzedovAdd, DuzAzedovClean and DuzAzedovDo).
#pragma once

#include <cstdint>

struct SceneContext;

constexpr int kDuzAzedovStoredLines = 512;      // lines the store holds
constexpr int kDuzAzedovStoredLineLimit = 127;  // characters kept of a stored line

// Runs one line (modified in place: its TAB, LF and CR are removed and it is
// cut at 2,047 characters) against the scene. False for a line that matches
// no command and for the lines that end as such; true otherwise.
bool runDuzAzedovLine(char* line, SceneContext* scene);

// Stores a text: without a line feed whole as the next line, else line by
// line (blanks before a line skipped, empty lines dropped). Lines are cut at
// 127 characters; lines beyond the 512th are refused (their number in
// *refused when given). Returns the number of lines stored.
int duzAzedovStoreText(const char* text, int* refused = nullptr);
// Style and placement mode back to 0 and no stored line.
void duzAzedovCleanLines();
// Runs every stored line in order against the scene, then style and
// placement mode go back to 0. The lines stay stored.
void duzAzedovRunLines(SceneContext* scene);
// The stored lines.
int duzAzedovStoredLineCount();
const char* duzAzedovStoredLine(int n);  // null outside the store
