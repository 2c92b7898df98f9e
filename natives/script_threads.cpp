// Natives of script threads, parallel waits, the repeated-call loop, the
// alpha-beta search and the linked-list array slots. Each reads its
// argument cells and calls the runtime routine that does the work.
#include "scene/engine_globals.h"
#include "natives/native_api.h"
#include "natives/native_bodies.h"
#include "natives/repeated_calls.h"
#include "script/runtime/linked_list_table.h"
#include "script/runtime/parallel_script.h"
#include "script/runtime/script_threads.h"

static int32_t createThread(ScriptVariable* params) {
    return createScriptThread(nativeRunningFunction(), params[0].text);
}

static int32_t createThreadMS(ScriptVariable* params) {
    return createScriptThreadMS(nativeRunningFunction(), params[0].text, params[1].intValue);
}

static int32_t stopThread(ScriptVariable* params) { return stopScriptThread(params[0].intValue); }

static int32_t threadJoin(ScriptVariable* params) { return joinScriptThread(params[0].intValue); }

static int32_t nbThreads(ScriptVariable*) { return scriptProcessorCount(); }

static int32_t waitParallels(ScriptVariable*) {
    if (ScriptFunction* running = nativeRunningFunction()) waitParallelScripts(running->machine);
    return 0;
}

static int32_t registerRecursive(ScriptVariable* params) {
    registerRecursiveFunctions(nativeRunningFunction(), params[0].text, params[1].text);
    return 0;
}

static int32_t registerAlphaBeta(ScriptVariable* params) {
    registerAlphaBetaFunctions(nativeRunningFunction(), params[0].text, params[1].text, params[2].text, params[3].text,
                               params[4].text);
    return 0;
}

static int32_t callRecursiveFunction(ScriptVariable*) {
    recursiveCallLoop(0);
    return 0;
}

static int32_t callAlphaBeta(ScriptVariable* params) {
    int32_t value = callAlphaBetaSearch(params[0].intValue, params[1].intValue);
    timeDT = 1.0f;  // the time the search took is not frame time
    return value;
}

static int32_t allocateLinkedListArray(ScriptVariable* params) {
    return allocateLinkedListSlot(params[0].intValue, params[1].intValue);
}

static int32_t freeLinkedListArray(ScriptVariable* params) { return freeLinkedListSlot(params[0].intValue); }

static int32_t lengthLinkedListArray(ScriptVariable* params) {
    const LinkedList* list = linkedListOf(params[0].intValue, params[1].intValue);
    return list != nullptr ? list->count : 0;
}

// The value at position pos, reached from the cached cursor (else from the
// first node), stepping forwards or backwards and staying on the first or
// last node at the ends; the node reached and its own position become the
// cursor (a position past the end is not cached, so a later position is
// counted from the node it names). 0 for a list out of range or empty (an
// empty list loses its cursor).
static int32_t getLinkedListArray(ScriptVariable* params) {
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
static int32_t getposLinkedListArray(ScriptVariable* params) {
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
};

// The other natives of the linked-list array slots.
static const char* const kScriptThreadsPlanned[] = {"addLinkedListArray",        "clearLinkedListArray",
                                                    "delLinkedListArray",        "delindexLinkedListArray",
                                                    "dumpLinkedListArray",       "dumpLinkedListArrayPtr",
                                                    "dumpOffsetLinkedListArray", "dumpOffsetLinkedListArrayPtr",
                                                    "fileReadLinkedLists",
                                                    "fileWriteLinkedLists",      nullptr};

const NativeFamily scriptThreadsNativeFamily = {"natives/script_threads.cpp", kScriptThreadBodies,
                                                (int)(sizeof(kScriptThreadBodies) / sizeof(kScriptThreadBodies[0])),
                                                kScriptThreadsPlanned};
