// Fixed-capacity containers of triangle edges as ordered vertex pairs: the
// EdgeList finds the faces on both sides of each edge, the EdgeSet and the
// SmallEdgeSet keep the boundary of a face region by toggling directed edges.
// None of them grows: the caller sizes them up front (three entries per face
// for the sets, six per face for the adjacency list). An entry beyond the
// capacity is refused.
#pragma once

// The entry of both the EdgeList and the EdgeSet. Adding writes a, b and flag
// (and key, in the EdgeList); the face fields belong to the users.
struct EdgeListEntry {
    int a;           // first vertex
    int b;           // second vertex
    int flag;        // 0 when added; the set users mark visited edges here
    int firstFace;   // face on the first side (adjacency users)
    int secondFace;  // face on the second side
    int key;         // a + b, written by edgeListPush only
};

struct EdgeList {
    EdgeListEntry* items;  // owned (array new); null before edgeListInit
    int count;
    int capacity;
};

struct EdgeSet {
    EdgeListEntry* items;  // live entries: the current boundary
    int count;
    EdgeListEntry* removed;  // entries taken out by toggling, in the order removed
    int removedCount;
    int capacity;  // size of each of the two arrays
};

struct SmallEdgeEntry {
    int a;
    int b;
    int flag;
};

struct SmallEdgeSet {
    SmallEdgeEntry* items;
    int count;
    SmallEdgeEntry* removed;
    int removedCount;
    int capacity;
};

EdgeList* EdgeList_construct(EdgeList* list);
void EdgeList_destruct(EdgeList* list);
void edgeListInit(EdgeList* list, int n);
void edgeListPush(EdgeList* list, int a, int b);
int edgeListFind(const EdgeList* list, int a, int b);  // first (a, b) or (b, a); -1 when none
void edgeListFree(EdgeList* list);

EdgeSet* EdgeSet_construct(EdgeSet* set);
SmallEdgeSet* EdgeSet_construct(SmallEdgeSet* set);
void edgeSetInit(EdgeSet* set, int n);
void smallEdgeSetInit(SmallEdgeSet* set, int n);
// Appends (a, b) unless a live entry holds (a, b) or (b, a).
void edgeSetAddUnique(EdgeSet* set, int a, int b);
// Removes the first live (b, a) into removed, else appends (a, b): the same
// direction twice keeps two entries.
void edgeSetToggle(EdgeSet* set, int a, int b);
void smallEdgeSetToggle(SmallEdgeSet* set, int a, int b);
// Moves live entry i to the end of removed, keeping the order of the others.
void edgeSetRemoveAt(EdgeSet* set, int i);
// First live entry with flag 0 starting at vertex v; -1 when none.
int edgeSetFindFrom(const EdgeSet* set, int v);
int smallEdgeSetFindFrom(const SmallEdgeSet* set, int v);
void edgeSetFree(EdgeSet* set);
void edgeSetFree(SmallEdgeSet* set);
