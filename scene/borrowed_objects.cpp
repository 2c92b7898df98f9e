// Objects one scene borrows from another (see the header).
#include "scene/borrowed_objects.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "base/checked_size.h"
#include "mesh/mesh_free_hook.h"
#include "mesh/mesh_object.h"
#include "scene/scene_context.h"

namespace {

// A record some borrower was lent: the entry number it was lent at (the
// borrower's tables copy the lender's entry for entry) and the scene that
// lent it first (its owner, or the first scene that lent it on).
struct LentRecord {
    // The entry number at lending time. It is not updated when a deletion moves the entry, which
    // is why recordFreed searches the whole tables of the scenes in Loans::moved.
    int32_t entry;
    SceneContext* lender;
};

// One process-wide book of loans. The lock guards all three containers, because recordFreed may
// run on any thread while the main thread borrows or gives back.
struct Loans {
    std::mutex lock;
    // Each borrower stands here once: borrowSceneObjects ends the earlier borrow, which removes
    // the scene, before it adds it again.
    std::vector<SceneContext*> borrowers;
    // Keyed by address alone, so objects, work meshes, buffers and trees share one map. A record
    // leaves it when it is freed, so a later allocation at the same address starts without an old
    // entry.
    std::unordered_map<const void*, LentRecord> records;
    // Borrowers whose entries a deletion moved: a record no longer at its
    // entry is looked for in their whole tables.
    std::vector<SceneContext*> moved;
};

Loans& loans()
{
    static Loans* l = new Loans;  // never destroyed: announcements come until the process ends
    return *l;
}

// Read without the lock: no borrower, nothing to look up.
std::atomic<bool> lending{false};

// try_emplace keeps the first lender. When A lends a record to B and B lends it on to C, the
// record still names A, so a later free empties the borrowed entries of B and C and then A's own.
void lend(Loans& l, const void* record, int k, SceneContext* lender)
{
    if (record) l.records.try_emplace(record, LentRecord{k, lender});
}

// Clears the pointers and the borrowed mark together. A mark left on an empty entry would make an
// object the scene puts there later count as borrowed.
void emptyAdded(SceneContext* s, int k)
{
    s->addedObjects[k] = nullptr;
    s->addedVertexBuffers[k] = nullptr;
    s->addedMorphBuffers[k] = nullptr;
    s->addedBorrowed[k] = 0;
}

// Clears only the object's bit: an entry marked 3 (object and tree) becomes 2, and its bone tree
// stays borrowed until emptyWorldTree.
void emptyWorldObject(SceneContext* s, int k)
{
    s->worldObjects[k] = nullptr;
    s->worldWorkMeshes[k] = nullptr;
    s->worldWorkData[k] = nullptr;
    s->worldVertexBuffers[k] = nullptr;
    s->worldShadowBuffers[k] = nullptr;
    s->worldFaceNormalBuffers[k] = nullptr;
    s->worldBorrowed[k] = uint8_t(s->worldBorrowed[k] & ~kBorrowedObject);
}

void emptyWorldTree(SceneContext* s, int k)
{
    s->worldBoneTrees[k] = nullptr;
    s->worldBoneTreeShared[k] = 0;
    s->worldBorrowed[k] = uint8_t(s->worldBorrowed[k] & ~kBorrowedTree);
}

// Entry k of the borrower, when it borrowed the record there: the object
// ends the entry's borrow, a buffer or tree alone leaves the entry waiting
// for the lender's next one. True when the record was found.
bool dropFromEntry(SceneContext* b, int k, const void* p)
{
    bool found = false;
    // Entries without the borrowed bit are the scene's own and are not touched here, even if they
    // name the same address.
    if (b->addedBorrowed[k] & kBorrowedObject) {
        if (b->addedObjects[k] == p) {
            emptyAdded(b, k);
            found = true;
        } else {
            // The object's bit stays set while a buffer is emptied, and refreshBorrowedEntries
            // needs that bit to fill the gap.
            for (VertexBuffer** e : {&b->addedVertexBuffers[k], &b->addedMorphBuffers[k]})
                if (*e == p) *e = nullptr, found = true;
        }
    }
    if (b->worldBorrowed[k] & kBorrowedObject) {
        if (b->worldObjects[k] == p) {
            emptyWorldObject(b, k);
            found = true;
        } else {
            if (b->worldWorkMeshes[k] == p) b->worldWorkMeshes[k] = nullptr, found = true;
            for (VertexBuffer** e :
                 {&b->worldVertexBuffers[k], &b->worldShadowBuffers[k], &b->worldFaceNormalBuffers[k]})
                if (*e == p) *e = nullptr, found = true;
        }
    }
    if ((b->worldBorrowed[k] & kBorrowedTree) && b->worldBoneTrees[k] == p) {
        b->worldBoneTrees[k] = nullptr;  // the bit stays: the lender's next tree is taken again
        b->worldBoneTreeShared[k] = 0;
        found = true;
    }
    return found;
}

// The lender's entry k, when it still names the record (freed through a
// borrower by a path that did not ask): emptied.
void dropFromLender(SceneContext* l, int k, const void* p)
{
    // Unlike dropFromEntry this ignores the borrowed bits, since the lender's entry is normally
    // its own. Each pointer is compared, so an entry that already holds something newer is left as
    // it is.
    if (l->addedObjects[k] == p) l->addedObjects[k] = nullptr;
    if (l->worldObjects[k] == p) l->worldObjects[k] = nullptr;
    if (l->worldWorkMeshes[k] == p) l->worldWorkMeshes[k] = nullptr;
    for (VertexBuffer** e : {&l->addedVertexBuffers[k], &l->addedMorphBuffers[k], &l->worldVertexBuffers[k],
                             &l->worldShadowBuffers[k], &l->worldFaceNormalBuffers[k]})
        if (*e == p) *e = nullptr;
    if (l->worldBoneTrees[k] == p) {
        l->worldBoneTrees[k] = nullptr;
        l->worldBoneTreeShared[k] = 0;
    }
}

void recordFreed(const void* p)
{
    // Runs for every announced free, so the common case without any borrower ends here, before the
    // lock is taken.
    if (!lending.load(std::memory_order_acquire)) return;
    Loans& l = loans();
    std::lock_guard<std::mutex> guard(l.lock);
    auto it = l.records.find(p);
    if (it == l.records.end()) return;
    // Copied before the erase, which invalidates the iterator.
    const LentRecord record = it->second;
    l.records.erase(it);
    const int k = record.entry;
    bool lenderDone = false;
    // Does not stop at the first match, because several borrowers may name the same record.
    for (SceneContext* b : l.borrowers) {
        bool found = dropFromEntry(b, k, p);
        // After a move the record's number is out of date. If entry 4 moved down to 3, the record
        // still says 4 while the pointer sits at 3, so each entry that borrows something is tried
        // until one matches.
        if (!found && std::find(l.moved.begin(), l.moved.end(), b) != l.moved.end())
            for (int i = 0; i < kSceneAddedObjects && i < kSceneWorldObjects && !found; ++i)
                found = (b->addedBorrowed[i] || b->worldBorrowed[i]) && dropFromEntry(b, i, p);
        // A lender that is itself a borrower may have had its entry emptied just now;
        // dropFromLender is then not needed.
        if (b == record.lender) lenderDone = found;
    }
    if (record.lender && !lenderDone) dropFromLender(record.lender, k, p);
}

// Registers the listener during static initialisation; the comma expression only gives the
// constant a value. The list of loans is built on first use, so an early announcement does not
// depend on initialisation order.
[[maybe_unused]] const bool listening = (addFreedRecordListener(recordFreed), true);

// Records do not count their borrowers, so they can be dropped together only when the last
// borrower goes. Until then, records lent to a scene that has left may remain, and freeing one
// simply finds no entry in the others.
void removeBorrower(Loans& l, SceneContext* b)
{
    l.borrowers.erase(std::remove(l.borrowers.begin(), l.borrowers.end(), b), l.borrowers.end());
    l.moved.erase(std::remove(l.moved.begin(), l.moved.end(), b), l.moved.end());
    if (l.borrowers.empty()) {
        l.records.clear();
        lending.store(false, std::memory_order_release);
    }
}

// The caller holds the lock, which is not recursive, so nothing called from here may take it
// again. The whole tables are walked, not just the counted entries, and entries without a borrowed
// bit keep their contents.
void endBorrowsLocked(Loans& l, SceneContext* b)
{
    for (int k = 0; k < kSceneAddedObjects; ++k)
        if (b->addedBorrowed[k]) emptyAdded(b, k);
    for (int k = 0; k < kSceneWorldObjects; ++k) {
        if (b->worldBorrowed[k] & kBorrowedObject) emptyWorldObject(b, k);
        if (b->worldBorrowed[k] & kBorrowedTree) emptyWorldTree(b, k);
        b->worldBorrowed[k] = 0;
    }
    b->objectLender = nullptr;
    removeBorrower(l, b);
}

}  // namespace

void borrowSceneObjects(SceneContext* borrower, SceneContext* lender)
{
    if (!borrower || !lender || borrower == lender) return;
    Loans& l = loans();
    std::lock_guard<std::mutex> guard(l.lock);
    // Comes before the lender's counts and pointers are copied, so that bits and pointers of an
    // earlier lender cannot mix with the new ones.
    endBorrowsLocked(l, borrower);
    const int worlds = countOf(lender->worldCount, kSceneWorldObjects);
    const int addeds = countOf(lender->addedCount, kSceneAddedObjects);
    borrower->worldCount = worlds;
    borrower->addedCount = addeds;
    for (int k = 0; k < worlds; ++k) {
        borrower->worldObjects[k] = lender->worldObjects[k];
        borrower->worldWorkMeshes[k] = lender->worldWorkMeshes[k];
        borrower->worldWorkData[k] = lender->worldWorkData[k];
        borrower->worldVertexBuffers[k] = lender->worldVertexBuffers[k];
        borrower->worldShadowBuffers[k] = lender->worldShadowBuffers[k];
        borrower->worldFaceNormalBuffers[k] = lender->worldFaceNormalBuffers[k];
        borrower->worldBoneTrees[k] = lender->worldBoneTrees[k];
        // Both bits are set even where the lender has no tree yet, so refreshBorrowedEntries can
        // take one that is built later. The shared mark below is set only for a tree that exists.
        borrower->worldBorrowed[k] = kBorrowedObject | kBorrowedTree;
        borrower->worldBoneTreeShared[k] = borrower->worldBoneTrees[k] ? 1 : 0;
        for (const void* p :
             {static_cast<const void*>(lender->worldObjects[k]), static_cast<const void*>(lender->worldWorkMeshes[k]),
              static_cast<const void*>(lender->worldVertexBuffers[k]),
              static_cast<const void*>(lender->worldShadowBuffers[k]),
              static_cast<const void*>(lender->worldFaceNormalBuffers[k]),
              static_cast<const void*>(lender->worldBoneTrees[k])})
            lend(l, p, k, lender);
    }
    for (int k = 0; k < addeds; ++k) {
        borrower->addedObjects[k] = lender->addedObjects[k];
        borrower->addedVertexBuffers[k] = lender->addedVertexBuffers[k];
        borrower->addedMorphBuffers[k] = lender->addedMorphBuffers[k];
        borrower->addedBorrowed[k] = kBorrowedObject;
        for (const void* p : {static_cast<const void*>(lender->addedObjects[k]),
                              static_cast<const void*>(lender->addedVertexBuffers[k]),
                              static_cast<const void*>(lender->addedMorphBuffers[k])})
            lend(l, p, k, lender);
    }
    borrower->objectLender = lender;
    l.borrowers.push_back(borrower);
    lending.store(true, std::memory_order_release);
}

void endBorrowedObjects(SceneContext* borrower)
{
    if (!borrower || !borrower->objectLender) return;
    Loans& l = loans();
    std::lock_guard<std::mutex> guard(l.lock);
    endBorrowsLocked(l, borrower);
}

void endLoansOf(SceneContext* lender)
{
    if (!lender || !lending.load(std::memory_order_acquire)) return;
    Loans& l = loans();
    std::lock_guard<std::mutex> guard(l.lock);
    // A copy, because endBorrowsLocked erases from l.borrowers during the walk.
    const std::vector<SceneContext*> borrowers = l.borrowers;
    for (SceneContext* b : borrowers)
        if (b->objectLender == lender) endBorrowsLocked(l, b);
    // Records naming this lender must go even while other borrowers remain; otherwise a later free
    // would reach dropFromLender with a scene that no longer exists.
    for (auto it = l.records.begin(); it != l.records.end();)
        it = it->second.lender == lender ? l.records.erase(it) : std::next(it);
}

// Answers from objectLender alone, which stays set until the borrow ends, even if single entries
// were forgotten or replaced by copies meanwhile.
bool borrowsObjects(const SceneContext* scene) { return scene && scene->objectLender; }

bool forgetBorrowedAdded(SceneContext* scene, int k)
{
    if (!scene || !isAddedObjectNumber(k) || !scene->addedBorrowed[k]) return false;
    emptyAdded(scene, k);
    return true;
}

bool forgetBorrowedWorld(SceneContext* scene, int k)
{
    if (!scene || !isWorldObjectNumber(k) || !scene->worldBorrowed[k]) return false;
    // Read first, because emptyWorldObject clears the bit. After ownBorrowedWorld only the tree
    // bit is left: the tree is then emptied and false returned, so the caller still frees the
    // scene's own copy.
    const bool object = scene->worldBorrowed[k] & kBorrowedObject;
    if (object) emptyWorldObject(scene, k);
    if (scene->worldBorrowed[k] & kBorrowedTree) emptyWorldTree(scene, k);
    scene->worldBorrowed[k] = 0;
    return object;
}

void ownBorrowedAdded(SceneContext* scene, int k)
{
    if (!scene || !isAddedObjectNumber(k) || !(scene->addedBorrowed[k] & kBorrowedObject)) return;
    const MeshObject* lent = scene->addedObjects[k];
    // Clears the bit along with the lender's buffers, so the copy stored next counts as the
    // scene's own. The lent pointer was saved above and still belongs to the lender.
    emptyAdded(scene, k);
    scene->addedObjects[k] = lent ? MeshObject_duplicate(lent) : nullptr;
}

void ownBorrowedWorld(SceneContext* scene, int k)
{
    if (!scene || !isWorldObjectNumber(k) || !(scene->worldBorrowed[k] & kBorrowedObject)) return;
    const MeshObject* lent = scene->worldObjects[k];
    emptyWorldObject(scene, k);
    scene->worldObjects[k] = lent ? MeshObject_duplicate(lent) : nullptr;
}

void moveBorrowedAdded(SceneContext* scene, int from, int to)
{
    if (!scene || !isAddedObjectNumber(from) || !isAddedObjectNumber(to) || from == to) return;
    // One marked side is enough to go on. If only `to` was borrowed, its bit must be overwritten
    // with 0, or the scene's own object moving in would pass for borrowed.
    if (!scene->addedBorrowed[from] && !scene->addedBorrowed[to]) return;
    scene->addedBorrowed[to] = scene->addedBorrowed[from];
    scene->addedBorrowed[from] = 0;
    Loans& l = loans();
    std::lock_guard<std::mutex> guard(l.lock);
    if (std::find(l.moved.begin(), l.moved.end(), scene) == l.moved.end()) l.moved.push_back(scene);
}

void refreshBorrowedEntries(SceneContext* b)
{
    if (!b || !b->objectLender) return;
    SceneContext* lender = b->objectLender;
    Loans& l = loans();
    std::lock_guard<std::mutex> guard(l.lock);
    // Fills an empty entry only, and records the loan so that freeing the new buffer or tree is
    // announced to this borrower as well.
    auto take = [&](auto*& entry, auto* lent, int k) {
        if (entry || !lent) return;
        entry = lent;
        lend(l, lent, k, lender);
    };
    const int addeds = countOf(b->addedCount, kSceneAddedObjects);
    for (int k = 0; k < addeds; ++k) {
        if (!(b->addedBorrowed[k] & kBorrowedObject) || !b->addedObjects[k]) continue;
        // The same object must still be at the same number on both sides. After a move or
        // replacement, entry k of the lender may belong to another object, whose buffers would not
        // fit.
        if (lender->addedObjects[k] != b->addedObjects[k]) continue;
        take(b->addedVertexBuffers[k], lender->addedVertexBuffers[k], k);
        take(b->addedMorphBuffers[k], lender->addedMorphBuffers[k], k);
    }
    const int worlds = countOf(b->worldCount, kSceneWorldObjects);
    for (int k = 0; k < worlds; ++k) {
        if (!(b->worldBorrowed[k] & kBorrowedObject) || !b->worldObjects[k]) continue;
        if (lender->worldObjects[k] != b->worldObjects[k]) continue;
        take(b->worldWorkMeshes[k], lender->worldWorkMeshes[k], k);
        take(b->worldVertexBuffers[k], lender->worldVertexBuffers[k], k);
        take(b->worldShadowBuffers[k], lender->worldShadowBuffers[k], k);
        take(b->worldFaceNormalBuffers[k], lender->worldFaceNormalBuffers[k], k);
        // Tests what `take` tests as well, so that the shared mark, cleared when the old tree was
        // freed, is set again only when a tree is really taken.
        if ((b->worldBorrowed[k] & kBorrowedTree) && !b->worldBoneTrees[k] && lender->worldBoneTrees[k]) {
            take(b->worldBoneTrees[k], lender->worldBoneTrees[k], k);
            b->worldBoneTreeShared[k] = 1;
        }
    }
}
