// Objects one scene borrows from another (docs/secondary-scene-drawing.md,
// "Shared objects").
//
// A secondary scene made on the current scene's objects does not copy them:
// its world and added tables name the lender's objects, their buffers and
// bone trees entry for entry. They stay the lender's. Each entry records what
// in it is borrowed (SceneContext::addedBorrowed and worldBorrowed):
//  - kBorrowedObject: the object with its vertex buffers (added: draw and
//    morph; world: draw, shadow and face-normal) and, for a world entry, its
//    work mesh and work data;
//  - kBorrowedTree (world entries): the bone tree, also marked in
//    worldBoneTreeShared, which every release of a tree leaves alone.
// The rules every path follows:
//  - The borrower frees nothing it borrowed. A path that frees or replaces
//    an entry asks forgetBorrowedAdded / forgetBorrowedWorld first: the
//    borrowed parts are then only emptied, and the caller frees what is left
//    (the scene's own). A path that frees an entry's buffers to build them
//    again asks ownBorrowedAdded / ownBorrowedWorld first: the entry then
//    takes a copy of the object of its own, so the lender's object and
//    buffers are never changed by the borrower's rebuild.
//  - Freeing the lender's object ends its borrows: every mesh object, bone
//    tree and vertex buffer about to be freed is announced
//    (mesh/mesh_free_hook.h), and every borrowed entry naming it is emptied
//    (the borrower then sees no object, never a freed one; a freed buffer or
//    tree alone is taken again from the lender by refreshBorrowedEntries).
//    The lender's own entry is emptied as well, should the record have been
//    freed through the borrower by a path that does not ask.
//  - A borrower that goes or borrows again gives everything back first
//    (endBorrowedObjects); a lender that goes ends its loans
//    (endLoansOf; deleteSceneContext does both).
// Main thread, except the announcements, which may come from any thread:
// the lent records and the borrowers are kept under one lock.
#pragma once

#include <cstdint>

struct SceneContext;

constexpr uint8_t kBorrowedObject = 1;
constexpr uint8_t kBorrowedTree = 2;

// The borrower's tables take the lender's objects (its counts too). What
// the borrower borrowed before is given back first; entries of its own are
// the caller's to release before (they are overwritten).
void borrowSceneObjects(SceneContext* borrower, SceneContext* lender);
// Every borrowed entry emptied, the lender forgotten.
void endBorrowedObjects(SceneContext* borrower);
// Every scene borrowing from the lender gives its borrowed entries back.
void endLoansOf(SceneContext* lender);
// True while the scene borrows any entry.
bool borrowsObjects(const SceneContext* scene);

// Entry k's borrowed parts emptied (nothing freed): true when its object
// was borrowed. Entries that borrow nothing are left alone (false).
bool forgetBorrowedAdded(SceneContext* scene, int k);
bool forgetBorrowedWorld(SceneContext* scene, int k);
// Before a path frees entry k's buffers to build them anew: a borrowed
// object is replaced by a copy of the scene's own (its buffers empty), so
// that what follows changes only the borrower. The bone tree stays borrowed.
void ownBorrowedAdded(SceneContext* scene, int k);
void ownBorrowedWorld(SceneContext* scene, int k);
// A deletion moved added entry `from` to `to` (the entry above a deleted
// one moving down): its borrowed bits go with it (`from` borrows nothing).
void moveBorrowedAdded(SceneContext* scene, int from, int to);

// The buffers and trees the lender made again for an object it still holds
// at the same entry are taken in place of the ones freed (the borrower's
// empty entries); run before each use of the borrower.
void refreshBorrowedEntries(SceneContext* borrower);
