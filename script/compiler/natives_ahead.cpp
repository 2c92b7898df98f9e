// The native function records of a binding table made ahead of the first
// link, on a thread of their own.
#include "script/compiler/natives_ahead.h"

#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "script/compiler/script_link.h"
#include "script/compiler/script_machine.h"

namespace {

struct NativesAheadState {
    std::mutex lock;
    std::thread thread;
    const ScriptBindingTable* table = nullptr;  // the table of the set being made or made
    int first = 0;                              // record number of records[0]
    std::vector<ScriptFunction*> records;       // written by the thread until it is joined
    std::vector<ScriptBinding> sources;
    NativeFunctionsAheadCounts counts;
};

// Never destroyed: a host that leaves with the thread still running must not
// meet a joinable thread's destructor.
NativesAheadState& nativesAhead()
{
    static NativesAheadState* state = new NativesAheadState;
    return *state;
}

// Record number of the first end record at or after `from`, within the table.
int endRecordAtOrAfter(const ScriptBindingTable* table, int from)
{
    constexpr int slots = static_cast<int>(sizeof(ScriptBindingTable::records) / sizeof(ScriptBinding));
    int i = from;
    while (i < slots && table->records[i].kind != kBindingEnd) i++;
    return i;
}

// A record made apart from any machine is the link's own only when its
// signature never reads the machine's structure tables.
bool readsStructureTables(const ScriptBinding& binding)
{
    return binding.text != nullptr && std::strstr(binding.text, "struct ") != nullptr;
}

bool sameBinding(const ScriptBinding& a, const ScriptBinding& b)
{
    return a.kind == b.kind && a.text == b.text && a.intRoutine == b.intRoutine && a.floatRoutine == b.floatRoutine &&
           a.programRoutine == b.programRoutine;
}

void freeUnlinkedRecord(ScriptFunction* f)
{
    destroyScriptFunction(f);
    freeScriptFunction(f);
}

// The thread's work: one record per binding, into the slots sized before it started.
void makeRecords(std::vector<ScriptFunction*>* records, const std::vector<ScriptBinding>* sources)
{
    for (size_t i = 0; i < sources->size(); ++i) {
        const ScriptBinding& b = (*sources)[i];
        if (b.kind != kBindingEnd && !readsStructureTables(b))
            (*records)[i] = newNativeFunctionRecord(b, nullptr, nullptr);
    }
}

void joinLocked(NativesAheadState& a)
{
    if (a.thread.joinable()) a.thread.join();
}

int64_t countMade(const std::vector<ScriptFunction*>& records)
{
    int64_t n = 0;
    for (ScriptFunction* f : records) n += f != nullptr;
    return n;
}

}  // namespace

bool startNativeFunctionsAhead(const ScriptBindingTable* table)
{
    if (table == nullptr) return false;
    NativesAheadState& a = nativesAhead();
    std::lock_guard<std::mutex> hold(a.lock);
    if (a.table != nullptr) return false;
    const int globalsEnd = endRecordAtOrAfter(table, 0);
    const int first = globalsEnd + 1;
    const int end = endRecordAtOrAfter(table, first);
    if (end <= first) return false;
    a.first = first;
    a.sources.assign(table->records + first, table->records + end);
    a.records.assign(a.sources.size(), nullptr);
    try {
        a.thread = std::thread(makeRecords, &a.records, &a.sources);
    } catch (const std::system_error&) {
        a.sources.clear();
        a.records.clear();
        return false;  // the link makes every record itself
    }
    a.table = table;
    return true;
}

NativeFunctionsTaken takeNativeFunctionsAhead(const ScriptBindingTable* table)
{
    NativesAheadState& a = nativesAhead();
    std::lock_guard<std::mutex> hold(a.lock);
    if (table == nullptr || a.table != table || a.records.empty()) return NativeFunctionsTaken();
    joinLocked(a);
    a.counts.made += countMade(a.records);
    NativeFunctionsTaken taken(a.first, std::move(a.records), std::move(a.sources));
    a.records.clear();
    a.sources.clear();
    return taken;
}

void finishNativeFunctionsAhead()
{
    NativesAheadState& a = nativesAhead();
    std::lock_guard<std::mutex> hold(a.lock);
    joinLocked(a);
    if (!a.records.empty()) {
        const int64_t made = countMade(a.records);
        a.counts.made += made;
        a.counts.dropped += made;
        for (ScriptFunction* f : a.records)
            if (f != nullptr) freeUnlinkedRecord(f);
    }
    a.records.clear();
    a.sources.clear();
    a.table = nullptr;
}

NativeFunctionsAheadCounts nativeFunctionsAheadCounts()
{
    NativesAheadState& a = nativesAhead();
    std::lock_guard<std::mutex> hold(a.lock);
    return a.counts;
}

// ---- The records one link takes ----

NativeFunctionsTaken::NativeFunctionsTaken(int first, std::vector<ScriptFunction*> records,
                                           std::vector<ScriptBinding> sources)
    : first_(first), records_(std::move(records)), sources_(std::move(sources))
{
}

NativeFunctionsTaken::NativeFunctionsTaken(NativeFunctionsTaken&& other) noexcept
    : first_(other.first_),
      taken_(other.taken_),
      records_(std::move(other.records_)),
      sources_(std::move(other.sources_))
{
    other.taken_ = 0;
    other.records_.clear();
    other.sources_.clear();
}

NativeFunctionsTaken::~NativeFunctionsTaken()
{
    int64_t dropped = 0;
    for (ScriptFunction* f : records_)
        if (f != nullptr) {
            freeUnlinkedRecord(f);
            dropped++;
        }
    if (dropped > 0 || taken_ > 0) {
        NativesAheadState& a = nativesAhead();
        std::lock_guard<std::mutex> hold(a.lock);
        a.counts.dropped += dropped;
        a.counts.taken += taken_;
    }
}

ScriptFunction* NativeFunctionsTaken::take(int index, const ScriptBinding& binding)
{
    const long slot = long(index) - long(first_);
    if (slot < 0 || slot >= long(records_.size())) return nullptr;
    ScriptFunction* f = records_[size_t(slot)];
    if (f == nullptr || !sameBinding(sources_[size_t(slot)], binding)) return nullptr;
    records_[size_t(slot)] = nullptr;
    taken_++;
    return f;
}
