// Release of a scene's CPU texture copies: whole texture and bump slots for
// the scripts, the copies a package load needed only while it ran, the end-
// of-load work data of the main and of a secondary scene, and the count of
// leading slots in use.
#pragma once

struct SceneContext;
struct VegetationGenerator;

// freeTexture: drops texture slot n (its pixels only when no pixel copies
// are kept) with its device textures n, 2048 + n and, while the lit-bump
// switch is on, 2944 + n. A number outside 0..447 does nothing.
void releaseTextureSlot(SceneContext* scene, int n);
// freeBump: the same for bump slot n and its textures 448 + n, 2496 + n, 1120 + n.
void releaseBumpSlot(SceneContext* scene, int n);
// freeObsoleteDataTexture: every CPU copy of texture and bump slot n; the
// device textures and the in-use marks stay.
void releaseSlotData(SceneContext* scene, int n);
// The load-time copies of texture slot n and bump slot n under the slots'
// flags and keepTexturePixels (0, other, or 555 which also drops the bump slot).
void releaseSlotLoadCopies(SceneContext* scene, int n);
void releaseAllSlotLoadCopies(SceneContext* scene);
// The secondary-scene twin of releaseLoadWorkData: encoded copies, the
// detail marks and full-size copies of the texture slots (no pixels are
// freed), the underwater marks and the vegetation meshes.
void releaseSecondaryLoadWorkData(SceneContext* scene);
// Slots in use from slot 0 up to the first one not in use (at most 448).
int countLeadingTextureSlots(const SceneContext* scene);

// vegetalFree of the vegetation generator (procedural modelling, above this
// layer): frees a generator's slot meshes and extra mesh, or only forgets them
// in a shared copy; its buffers stay. The end of a load calls it for both
// generators of every vegetal while the daylight vegetation mode is 0 or more.
// Installed with the generator's routines (setVegetalRoutines); null: none.
using VegetationGeneratorFree = void (*)(VegetationGenerator* generator);
void setVegetationGeneratorFree(VegetationGeneratorFree routine);
