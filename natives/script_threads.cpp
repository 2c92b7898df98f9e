// Natives of script threads, parallel waits, the repeated-call loop, the
// alpha-beta search and the linked-list array slots. Each reads its
// argument cells and calls the runtime routine that does the work.
#include "script/runtime/script_threads.h"
#include "natives/file_table.h"
#include "natives/linked_list_files.h"
#include "natives/native_api.h"
#include "natives/native_bodies.h"
#include "natives/repeated_calls.h"
#include "scene/engine_globals.h"
#include "script/runtime/linked_list_table.h"
#include "script/runtime/parallel_script.h"

static int32_t createThread(ScriptVariable* params)
{
    return createScriptThread(nativeRunningFunction(), params[0].text);
}

static int32_t createThreadMS(ScriptVariable* params)
{
    return createScriptThreadMS(nativeRunningFunction(), params[0].text, params[1].intValue);
}

static int32_t stopThread(ScriptVariable* params) { return stopScriptThread(params[0].intValue); }

static int32_t threadJoin(ScriptVariable* params) { return joinScriptThread(params[0].intValue); }

static int32_t nbThreads(ScriptVariable*) { return scriptProcessorCount(); }

static int32_t waitParallels(ScriptVariable*)
{
    if (ScriptFunction* running = nativeRunningFunction()) waitParallelScripts(running->machine);
    return 0;
}

static int32_t registerRecursive(ScriptVariable* params)
{
    registerRecursiveFunctions(nativeRunningFunction(), params[0].text, params[1].text);
    return 0;
}

static int32_t registerAlphaBeta(ScriptVariable* params)
{
    registerAlphaBetaFunctions(nativeRunningFunction(), params[0].text, params[1].text, params[2].text, params[3].text,
                               params[4].text);
    return 0;
}

static int32_t callRecursiveFunction(ScriptVariable*)
{
    recursiveCallLoop(0);
    return 0;
}

static int32_t callAlphaBeta(ScriptVariable* params)
{
    int32_t value = callAlphaBetaSearch(params[0].intValue, params[1].intValue);
    timeDT = 1.0f;  // the time the search took is not frame time
    return value;
}

static int32_t allocateLinkedListArray(ScriptVariable* params)
{
    return allocateLinkedListSlot(params[0].intValue, params[1].intValue);
}

static int32_t freeLinkedListArray(ScriptVariable* params) { return freeLinkedListSlot(params[0].intValue); }

static int32_t lengthLinkedListArray(ScriptVariable* params)
{
    const LinkedList* list = linkedListOf(params[0].intValue, params[1].intValue);
    return list != nullptr ? list->count : 0;
}

// The value at position pos, reached from the cached cursor (else from the
// first node), stepping forwards or backwards and staying on the first or
// last node at the ends; the node reached and its own position become the
// cursor (a position past the end is not cached, so a later position is
// counted from the node it names). 0 for a list out of range or empty (an
// empty list loses its cursor).
static int32_t getLinkedListArray(ScriptVariable* params)
{
    LinkedList* list = linkedListOf(params[0].intValue, params[1].intValue);
    if (list == nullptr) return 0;
    if (list->head == nullptr || list->count <= 0) {
        list->cursorIndex = -1;
        list->cursorNode = nullptr;
        return 0;
    }
    const int32_t pos = params[2].intValue;
    LinkedListNode* node = list->head;
    int64_t at = 0;
    if (list->cursorIndex >= 0 && list->cursorNode != nullptr) {
        node = list->cursorNode;
        at = list->cursorIndex;
    }
    while (at < pos && node->next != nullptr) {
        node = node->next;
        at++;
    }
    while (at > pos && node->prev != nullptr) {
        node = node->prev;
        at--;
    }
    list->cursorNode = node;
    list->cursorIndex = static_cast<int>(at);
    return node->value;
}

// Position of the first node holding val; the list's walking pointer is left
// on it. -1 for a list out of range, an empty list or a value no node holds.
static int32_t getposLinkedListArray(ScriptVariable* params)
{
    LinkedList* list = linkedListOf(params[0].intValue, params[1].intValue);
    if (list == nullptr) return -1;
    int32_t pos = 0;
    for (LinkedListNode* node = list->head; node != nullptr; node = node->next, pos++) {
        if (node->value == params[2].intValue) {
            list->cursor = node;
            return pos;
        }
    }
    return -1;
}

static int32_t addLinkedListArray(ScriptVariable* params)
{
    if (LinkedList* list = linkedListOf(params[0].intValue, params[1].intValue))
        intListAppend(list, params[2].intValue);
    return 0;
}

static int32_t clearLinkedListArray(ScriptVariable* params)
{
    if (LinkedList* list = linkedListOf(params[0].intValue, params[1].intValue)) listClear(list);
    return 0;
}

// Unlinks and frees `node` of `list`: the head from the front, the tail from
// the back, any other between its neighbours with the walking pointer left
// on its successor.
static void removeListNode(LinkedList* list, LinkedListNode* node)
{
    list->cursorIndex = -1;
    list->cursorNode = nullptr;
    if (node == list->head) {
        linkedListPopFront(list);
        list->cursor = list->head;
    } else if (node == list->tail) {
        linkedListPopBack(list);
    } else {
        node->prev->next = node->next;
        node->next->prev = node->prev;
        list->cursor = node->next;
        delete node;
        list->count--;
    }
}

// Removes the first node holding val; -1 in every case.
static int32_t delLinkedListArray(ScriptVariable* params)
{
    LinkedList* list = linkedListOf(params[0].intValue, params[1].intValue);
    if (list == nullptr) return -1;
    list->cursorIndex = -1;
    for (LinkedListNode* node = list->head; node != nullptr; node = node->next) {
        list->cursor = node;
        if (node->value == params[2].intValue) {
            removeListNode(list, node);
            break;
        }
    }
    return -1;
}

// Removes the node at position pos (0 or less: the head); a position past
// the last node removes nothing. -1 in every case.
static int32_t delindexLinkedListArray(ScriptVariable* params)
{
    LinkedList* list = linkedListOf(params[0].intValue, params[1].intValue);
    if (list == nullptr || list->head == nullptr || list->count <= 0) return -1;
    list->cursorIndex = -1;
    LinkedListNode* node = list->head;
    for (int32_t step = 0; step < params[2].intValue; step++) {
        if (node->next == nullptr) return -1;
        node = node->next;
    }
    removeListNode(list, node);
    return -1;
}

// Writes the list's values, head first, into an int array from element ofs
// on, no further than the array's end; the list's count (0 without the list).
static int32_t dumpList(ScriptVariable* params, ScriptVariable* target, int32_t ofs)
{
    LinkedList* list = linkedListOf(params[0].intValue, params[1].intValue);
    if (list == nullptr) return 0;
    if (target != nullptr && target->type == kVarIntArray && ofs >= 0) {
        const int64_t room = nativeElementCount(nativeRunningFunction(), target) - ofs;
        int64_t at = 0;
        for (LinkedListNode* node = list->head; node != nullptr && at < room; node = node->next, at++)
            nativeWriteInts(target, ofs + at, &node->value, 1);
    }
    list->cursor = nullptr;
    return list->count;
}

static ScriptVariable* namedTarget(ScriptVariable* cell)
{
    if (cell->type != kVarText) return nullptr;
    ScriptFunction* running = nativeRunningFunction();
    return nativeFindVariable(running, nativeCellText(running, cell).c_str());
}

static int32_t dumpLinkedListArray(ScriptVariable* params) { return dumpList(params, namedTarget(&params[2]), 0); }

static int32_t dumpOffsetLinkedListArray(ScriptVariable* params)
{
    return dumpList(params, namedTarget(&params[2]), params[3].intValue);
}

static int32_t dumpLinkedListArrayPtr(ScriptVariable* params)
{
    return dumpList(params, nativeNumberedVariable(nativeRunningFunction(), params[2].intValue), 0);
}

static int32_t dumpOffsetLinkedListArrayPtr(ScriptVariable* params)
{
    return dumpList(params, nativeNumberedVariable(nativeRunningFunction(), params[2].intValue), params[3].intValue);
}

int32_t writeLinkedLists(ScriptFile* file)
{
    if (file == nullptr || !file->writing) return 0;
    int64_t bytes = 0;
    auto put = [&](int32_t v) {
        if (scriptFileWriteBytes(file, &v, 4)) bytes += 4;
    };
    put(kLinkedListArraySlots);
    for (int32_t slot = 0; slot < kLinkedListArraySlots; slot++) {
        LinkedListArray* array = linkedListArray(slot);
        put(array->lists != nullptr ? array->count : 0);
        if (array->lists == nullptr) continue;
        for (int32_t i = 0; i < array->count; i++) {
            LinkedList* list = &array->lists[i];
            put(list->count);
            for (list->cursor = list->head; list->cursor != nullptr; list->cursor = list->cursor->next)
                put(list->cursor->value);
        }
    }
    return bytes > INT32_MAX ? INT32_MAX : (int32_t)bytes;
}

int32_t readLinkedLists(ScriptFile* file)
{
    if (file == nullptr || file->writing) return 0;
    auto get = [&](int32_t* v) { return scriptFileBytesLeft(file) >= 4 && scriptFileReadBytes(file, v, 4) == 4; };
    int32_t arrays;
    if (!get(&arrays)) return 0;
    if (arrays > kLinkedListArraySlots) {
        fprintf(stderr, "linked lists: the file holds %d arrays, more than %d; nothing read\n", arrays,
                kLinkedListArraySlots);
        return 0;
    }
    for (int32_t slot = 0; slot < arrays; slot++) {
        int32_t lists;
        if (!get(&lists)) goto truncated;
        LinkedListArray* array = linkedListArray(slot);
        // Every list takes at least its count: a larger number cannot be in the file.
        if (lists > scriptFileBytesLeft(file) / 4) lists = (int32_t)(scriptFileBytesLeft(file) / 4);
        if (!allocateLinkedLists(array, lists)) return 0;
        for (int32_t i = 0; i < array->count; i++) {
            int32_t values;
            if (!get(&values)) goto truncated;
            for (int32_t k = 0; k < values; k++) {
                int32_t value;
                if (!get(&value)) goto truncated;
                intListAppend(&array->lists[i], value);
            }
        }
    }
    return 0;
truncated:
    fprintf(stderr, "linked lists: the file is truncated; the lists read so far stay\n");
    return 0;
}

static int32_t fileWriteLinkedLists(ScriptVariable* params)
{
    return writeLinkedLists(scriptFileAt(params[0].intValue));
}

static int32_t fileReadLinkedLists(ScriptVariable* params) { return readLinkedLists(scriptFileAt(params[0].intValue)); }

static const NativeBody kScriptThreadBodies[] = {
    {"int createThread(char *_fn)", createThread, nullptr, nullptr},
    {"int createThreadMS(char *_fn,int ms)", createThreadMS, nullptr, nullptr},
    {"int stopThread(int th)", stopThread, nullptr, nullptr},
    {"int threadJoin(int n)", threadJoin, nullptr, nullptr},
    {"int nbThreads()", nbThreads, nullptr, nullptr},
    {"int waitParallels()", waitParallels, nullptr, nullptr},
    {"int registerRecursive(char *_term,char *_function_name)", registerRecursive, nullptr, nullptr},
    {"int registerAlphaBeta(char *_eval_function_name,char *_moves_function_name,char *_do_move_function_name,"
     "char *_bestmove_function_name,char *_nomove_function_name)",
     registerAlphaBeta, nullptr, nullptr},
    {"int callRecursiveFunction()", callRecursiveFunction, nullptr, nullptr},
    {"int callAlphaBeta(int co,int max)", callAlphaBeta, nullptr, nullptr},
    {"int allocateLinkedListArray(int list,int len)", allocateLinkedListArray, nullptr, nullptr},
    {"int freeLinkedListArray(int list)", freeLinkedListArray, nullptr, nullptr},
    {"int lengthLinkedListArray(int list,int index)", lengthLinkedListArray, nullptr, nullptr},
    {"int getLinkedListArray(int list,int index,int pos)", getLinkedListArray, nullptr, nullptr},
    {"int getposLinkedListArray(int list,int index,int val)", getposLinkedListArray, nullptr, nullptr},
    {"int addLinkedListArray(int list,int index,int val)", addLinkedListArray, nullptr, nullptr},
    {"int clearLinkedListArray(int list,int index)", clearLinkedListArray, nullptr, nullptr},
    {"int delLinkedListArray(int list,int index,int val)", delLinkedListArray, nullptr, nullptr},
    {"int delindexLinkedListArray(int list,int index,int pos)", delindexLinkedListArray, nullptr, nullptr},
    {"int dumpLinkedListArray(int list,int index,char *_svar)", dumpLinkedListArray, nullptr, nullptr},
    {"int dumpOffsetLinkedListArray(int list,int index,char *_svar,int ofs)", dumpOffsetLinkedListArray, nullptr,
     nullptr},
    {"int dumpLinkedListArrayPtr(int list,int index,int var)", dumpLinkedListArrayPtr, nullptr, nullptr},
    {"int dumpOffsetLinkedListArrayPtr(int list,int index,int var,int ofs)", dumpOffsetLinkedListArrayPtr, nullptr,
     nullptr},
    {"int fileWriteLinkedLists(int file)", fileWriteLinkedLists, nullptr, nullptr},
    {"int fileReadLinkedLists(int file)", fileReadLinkedLists, nullptr, nullptr},
};

const NativeFamily scriptThreadsNativeFamily = {"natives/script_threads.cpp", kScriptThreadBodies,
                                                (int)(sizeof(kScriptThreadBodies) / sizeof(kScriptThreadBodies[0]))};
