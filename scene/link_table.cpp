// The link table's edits and renumbering.
#include "scene/link_table.h"

#include <algorithm>

#include "scene/scene_context.h"

namespace {

// Edits the scene's table of key-to-object links, in which the first objectLinkCount records, and
// in each the first linkCount entries, are in use. Single adds and removals look a record up from
// the end of the table, while the deletion functions pass a world flag to two shared helpers that
// sweep the records of one kind. Stored counts are clamped to the array sizes before they bound a
// loop. The scene pointer is used unchecked, so it must not be null.
int usedRecords(const SceneContext* scene) { return std::clamp(scene->objectLinkCount, 0, kSceneObjectLinks); }
int usedLinks(const ObjectLink& r) { return std::clamp<int>(r.linkCount, 0, kObjectLinkCapacity); }

bool isWorldRecord(const ObjectLink& r) { return r.kind != 0; }

// The last record whose key matches, among all (anyKind) or the added ones.
int findRecord(const SceneContext* scene, int32_t key, bool anyKind)
{
    for (int i = usedRecords(scene) - 1; i >= 0; --i) {
        const ObjectLink& r = scene->objectLinks[i];
        if (r.key == key && (anyKind || r.kind == 0)) return i;
    }
    return -1;
}

// The last record in use moves into place i.
void removeRecordByLast(SceneContext* scene, int i)
{
    const int last = usedRecords(scene) - 1;
    // Copying the last record avoids shifting the table but changes the record order; an index
    // held across this call may name another record.
    if (i != last) scene->objectLinks[i] = scene->objectLinks[last];
    scene->objectLinks[last].linkCount = 0;
    scene->objectLinkCount = last;
}

void removeLinksTo(SceneContext* scene, int32_t n, bool world)
{
    int count = usedRecords(scene);
    for (int i = 0; i < count;) {  // records owned by n: the later ones move up
        ObjectLink& r = scene->objectLinks[i];
        if (isWorldRecord(r) == world && r.key == n) {
            // The shift puts the next record at i, so i stays put and that record is tested too;
            // two neighbouring records of n both go.
            for (int j = i; j + 1 < count; ++j) scene->objectLinks[j] = scene->objectLinks[j + 1];
            scene->objectLinks[count - 1].linkCount = 0;
            --count;
        } else {
            ++i;
        }
    }
    scene->objectLinkCount = count;
    for (int i = 0; i < count; ++i) {
        ObjectLink& r = scene->objectLinks[i];
        if (isWorldRecord(r) != world) continue;
        // Counted down locally while n is taken out; linked and positions shift together because
        // entry k of one belongs to entry k of the other.
        int links = usedLinks(r);
        for (int k = 0; k < links;) {
            if (r.linked[k] == n) {
                for (int j = k; j + 1 < links; ++j) {
                    r.linked[j] = r.linked[j + 1];
                    r.positions[j] = r.positions[j + 1];
                }
                --links;
            } else {
                ++k;
            }
        }
        r.linkCount = static_cast<int16_t>(links);
    }
}

void renumberLinks(SceneContext* scene, int32_t d, bool world)
{
    // Must come first: with d itself gone, the numbers left are either below d or above it. For d
    // = 5, a key of 7 becomes 6 and a key of 3 stays.
    removeLinksTo(scene, d, world);
    for (int i = 0; i < usedRecords(scene); ++i) {
        ObjectLink& r = scene->objectLinks[i];
        if (isWorldRecord(r) != world) continue;
        if (r.key > d) --r.key;
        for (int k = 0; k < usedLinks(r); ++k)
            if (r.linked[k] > d) --r.linked[k];
    }
}

}  // namespace

int32_t linkAdd(SceneContext* scene, int32_t key, int32_t n, Vector3 position)
{
    // Looks among both kinds, so a link can join a world record; linkRemove searches kind 0 only
    // and would not find it there.
    int i = findRecord(scene, key, true);
    if (i < 0) {
        i = usedRecords(scene);
        if (i >= kSceneObjectLinks) return -1;
        ObjectLink& r = scene->objectLinks[i];
        // Keys and link numbers are stored in 16 bits, so both must fit int16_t to match again
        // later.
        r.key = static_cast<int16_t>(key);
        r.kind = 0;
        r.linkCount = 0;
        scene->objectLinkCount = i + 1;
    }
    ObjectLink& r = scene->objectLinks[i];
    const int links = usedLinks(r);
    for (int k = 0; k < links; ++k)
        if (r.linked[k] == n) return 0;
    if (links >= kObjectLinkCapacity) return -1;
    r.linked[links] = static_cast<int16_t>(n);
    r.positions[links] = position;
    r.linkCount = static_cast<int16_t>(links + 1);
    return 0;
}

int32_t linkRemove(SceneContext* scene, int32_t key, int32_t n)
{
    if (usedRecords(scene) == 0) return kLinkRemoveNone;
    const int i = findRecord(scene, key, false);
    if (i < 0) return kLinkRemoveNone;
    if (n < 0) {
        removeRecordByLast(scene, i);
        return kLinkRemoveRecord;
    }
    ObjectLink& r = scene->objectLinks[i];
    int links = usedLinks(r);
    for (int k = links - 1; k >= 0; --k) {
        if (r.linked[k] != n) continue;
        // The last link fills the hole, so link order is not kept. Only one entry goes, which is
        // enough because linkAdd refuses duplicates.
        r.linked[k] = r.linked[links - 1];
        r.positions[k] = r.positions[links - 1];
        r.linkCount = static_cast<int16_t>(--links);
        break;
    }
    // An n that was not linked leaves the count alone and also reports the record as kept; a
    // record with no links left is dropped.
    if (links > 0) return kLinkRemoveKept;
    removeRecordByLast(scene, i);
    return kLinkRemoveRecord;
}

void removeWorldObjectLinks(SceneContext* scene, int32_t n) { removeLinksTo(scene, n, true); }
void removeAddedObjectLinks(SceneContext* scene, int32_t n) { removeLinksTo(scene, n, false); }
void renumberWorldLinks(SceneContext* scene, int32_t d) { renumberLinks(scene, d, true); }
void renumberAddedLinks(SceneContext* scene, int32_t d) { renumberLinks(scene, d, false); }
