// The native function records of a binding table made ahead of the first
// link, on a thread of their own.
//
// Every link registers each native of its binding table as a function of
// the program (about 3,000 records of a few kilobytes each, made from the
// signatures): most of a link's time, and megabytes of fresh pages. The
// records depend on the binding only, but for the machine's structure tables,
// which a signature reads only through a "struct " parameter. A host that
// knows its table before the first link (the player, once its GL context
// exists) starts the set; the first link against that table takes it,
// waiting for the thread if it has not ended, and makes on the spot what the
// set lacks (a "struct " signature, a binding changed since). Later links
// make their own records, as before.
#pragma once

#include <cstdint>
#include <vector>

#include "script/compiler/binding_table.h"

// Starts a thread that makes the records of the natives of `table` (the
// records after its globals' end record, up to the next end record). False,
// and nothing started, when a set is made or being made already, or with no
// table. The table must not change while the thread runs.
bool startNativeFunctionsAhead(const ScriptBindingTable* table);

// Records made ahead that one link takes, by binding record number. A record
// not taken by the end of the link is freed with the set.
class NativeFunctionsTaken {
public:
    NativeFunctionsTaken() = default;
    NativeFunctionsTaken(int first, std::vector<ScriptFunction*> records, std::vector<ScriptBinding> sources);
    ~NativeFunctionsTaken();
    NativeFunctionsTaken(NativeFunctionsTaken&& other) noexcept;
    NativeFunctionsTaken& operator=(NativeFunctionsTaken&&) = delete;
    NativeFunctionsTaken(const NativeFunctionsTaken&) = delete;
    NativeFunctionsTaken& operator=(const NativeFunctionsTaken&) = delete;

    // The record made for binding record `index`, now the caller's; null when
    // none was made for it, or the binding is not the one it was made from.
    ScriptFunction* take(int index, const ScriptBinding& binding);

private:
    int first_ = 0;
    int64_t taken_ = 0;  // counted into the process's figures with the set's end
    std::vector<ScriptFunction*> records_;
    std::vector<ScriptBinding> sources_;  // the binding each record was made from
};

// The set made for `table`, once: waits for its thread. Empty for another
// table, when none was started, or once taken.
NativeFunctionsTaken takeNativeFunctionsAhead(const ScriptBindingTable* table);

// Waits for the thread and frees a set no link took. A later start may make
// a set again.
void finishNativeFunctionsAhead();

// What the sets of this process came to: records made ahead, records links
// took, records freed untaken.
struct NativeFunctionsAheadCounts {
    int64_t made = 0;
    int64_t taken = 0;
    int64_t dropped = 0;
};
NativeFunctionsAheadCounts nativeFunctionsAheadCounts();
