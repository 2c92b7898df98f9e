// The petals particle system: the set and particle records, the 16 banks of
// 128 set slots with their draw switches and card effects, the storage and
// grid routines, the fifteen emitters, the update step with its job pool,
// the generation over object faces and the two ways a set is drawn.
//
// Threads: the update steps run on the petals job pool. Each set has a lock
// that the emitters, petalsDelAlphaZero, the draw, the reset, the kill and
// the step take; its busy flag is claimed by compare-exchange by the step
// that runs, so the steps of one set run one at a time in request order and
// steps of different sets run in parallel. The slots are written through
// the routines below (they take the job pool's lock).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "base/math3d.h"

struct MeshObject;
struct RenderDevice;
struct SceneContext;
struct ScriptFunction;
struct VertexBuffer;

constexpr int kPetalsSetCount = 128;  // set numbers of one bank
constexpr int kPetalsBanks = 16;
constexpr int kPetalsSetSlots = kPetalsBanks * kPetalsSetCount;
constexpr int kPetalsGridSide = 160;
constexpr int kPetalsGridCells = kPetalsGridSide * kPetalsGridSide;
constexpr float kPetalsAlphaZero = 0.00001f;         // below this a particle counts as invisible
constexpr float kPetalsNoCandidateTimer = 10000.0f;  // slot reuse picks only timers below this
constexpr int kPetalsMaxCapacity = 1 << 24;          // larger capacities are refused

// Particle kinds (the value of PetalParticle::kind; 2 is not used).
enum PetalKind : int32_t {
    kPetalParticule = 0,
    kPetalFire = 1,
    kPetalFixed = 3,
    kPetalImpostor = 4,
    kPetalCloud = 5,
    kPetalFireLapse = 6,
    kPetalFireChaos = 7,
    kPetalFireBlend = 8,
    kPetalParticuleBlend = 9,
    kPetalGroove = 10,
    kPetalParticuleRandom = 11,
    kPetalFixedBlend = 12,
    kPetalGrooveRandom = 13,
    kPetalGrooveGravity = 14,
    kPetalGrooveLapse = 15,
};

// One particle: 45 four-byte fields.
struct PetalParticle {
    float colour[3];
    float alpha;      // kept in 0..1 by the update
    float alphaStep;  // added to alpha at every update
    float endColour[3];
    float startColour[3];
    Vector3 position;         // set space
    Vector3 velocity;         // units per update step
    Vector3 anchor;           // fire chaos and fire blend: the set's local vector at birth
    Vector3 offset;           // drawn displacement of the groove kinds
    Vector3 initialVelocity;  // groove gravity: restored at every cycle
    Vector3 previousPosition;
    Vector3 previousPosition2;
    float size;            // drawn half-size
    float baseSize;        // size at birth
    float timer;           // remaining life (200 = one nominal life)
    int32_t flipU, flipV;  // texture u runs 1-flipU .. flipU
    int32_t texture;
    int32_t kind;    // PetalKind
    float duration;  // life factor of fire lapse, chaos and blend; 1 for the others
    float phase;     // life fraction or oscillator phase
    float spare;
    int32_t gravityScale;  // groove gravity: 0 narrow, 1 wide size swing
    float spread;          // particule random: horizontal jitter
    float rate;            // groove gravity: speed of its cycle
};
static_assert(sizeof(PetalParticle) == 45 * 4);

struct PetalsGridNode {
    int32_t particle;
    PetalsGridNode* next;
    PetalsGridNode* previous;
};

struct PetalsGridCell {
    PetalsGridNode* head;
    PetalsGridNode* tail;
    PetalsGridNode* walk;  // used while drawing
    int32_t count;
};

struct PetalsSet {
    int32_t staticFlag;  // 1: drawn after the others with depth writes and BLEND_HIGH
    int32_t capacity;
    int32_t count;  // live particles, slots 0 .. count-1
    PetalParticle* particles;
    RenderDevice* device;
    float topLimit;              // y below this dies: -100
    float groundLimit;           // y above this dies: 100
    Vector3 local;               // anchor of fire chaos and fire blend particles
    Vector3 force;               // acceleration of every moving particle
    VertexBuffer* staticBuffer;  // prebuilt card buffer, owned
    VertexBuffer* cardEffect;
    VertexBuffer* cardEffect2;
    int32_t alphaTested;  // the card buffer holds impostors
    float radius;         // base size of the fire and particule kinds: 4
    uint8_t active;       // drawn only while non-zero
    ScriptFunction* animFunction;
    float setAlpha;        // multiplies every particle's alpha when drawn
    float birthAlpha;      // 0.3
    float birthAlphaStep;  // 0
    Vector3 translation;
    Vector3 rotation;      // Euler degrees
    PetalsGridCell* grid;  // kPetalsGridCells, row-major (row = x band)
    Vector3* cellCentres;  // the same order
    Vector3 gridMin, gridMax;
    uint8_t gridBuilt;
    float cellDiagonal;
    std::atomic<uint8_t> busy{0};  // a step runs on this set
    ScriptFunction* shaderFunction;
    VertexBuffer* quadEffect;   // null: the device's quad effect
    std::recursive_mutex lock;  // a step's animation function may call back into its set
};

// ---- Slots, banks, draw switches and card effects ----

// All 16 banks; the current bank is petalsSets + 128 x petalsGetBase().
extern PetalsSet* petalsSets[kPetalsSetSlots];
extern int32_t petalsDrawSwitches[kPetalsSetCount];
extern VertexBuffer* petalsCardEffect1;
extern VertexBuffer* petalsCardEffect2;
extern const char* const cardEffectText1;
extern const char* const cardEffectText2;

// Empties every slot (the sets are not deleted), switches 1, bank 0, and makes
// each card effect that does not exist: a unit cube carrying the card text.
void resetPetals();
// Releases and deletes the card effects that exist.
void releasePetalsCardEffects();
// Makes bank current; banks outside 0..15 are ignored.
void petalsSwitchBase(int32_t bank);
int32_t petalsGetBase();
// The set that number n names in the current bank; null for an empty slot or
// n outside 0..127.
PetalsSet* petalsSetAt(int32_t n);
// Puts set into slot n of the current bank (n outside 0..127: false, nothing
// changes). The slot's former set is not deleted.
bool petalsStoreSet(int32_t n, PetalsSet* set);
// Empties the 128 slots of the current bank without deleting their sets.
void petalsClearCurrentBank();
// 1 when set number n of the current bank is drawn by the scene render.
void petalsToggleDraw(int32_t n, int32_t on);

// ---- Storage ----

// A new set for capacity particles with every default; null for a negative
// or oversized capacity.
PetalsSet* petalsInitSet(int32_t capacity);
// Empties every cell and deletes its nodes; gridBuilt 0.
void petalsFreeGrid(PetalsSet* set);
// Partitions the live particles into the 160 x 160 grid.
void buildPetalsGrid(PetalsSet* set);
// Waits for a running step, then the reset values (active 1, radius 4, no
// animation function, local and force 0, staticFlag 0, alphaTested 0,
// count 0, topLimit -100).
void petalsReset(PetalsSet* set);
// Removes set n of the current bank: drops its queued steps, waits for a
// running one, frees everything and clears the slot. 0 for an empty slot.
int32_t petalsKill(int32_t n);
// Deletes a set that is in no slot any more (or whose slot the caller clears
// itself): queued steps are dropped, a running one is waited for.
void deletePetalsSet(PetalsSet* set);
// Kills every set of all 16 banks (engine release and the unload).
void petalsKillAll();
// Removes every particle whose alpha is below 0.00001 (swap with the last).
void petalsDelAlphaZero(PetalsSet* set);

// ---- Emitters (each writes one particle; a full set reuses a slot by its group's rule) ----

void petalAddParticule(PetalsSet* set, float x, float y, float z, float vx, float vy, float vz, float r, float g,
                       float b, float R, int32_t nt);
void petalAddFire(PetalsSet* set, float x, float y, float z, float r, float g, float b, int32_t nt);
void petalAddFixed(PetalsSet* set, float x, float y, float z, float r, float g, float b, float R, int32_t nt);
void petalAddImpostor(PetalsSet* set, float x, float y, float z, float r, float g, float b, int32_t nt);
void petalAddCloud(PetalsSet* set, float x, float y, float z, float r, float g, float b, float R, int32_t nt);
void petalAddFireLapse(PetalsSet* set, float x, float y, float z, float r, float g, float b, float dt, int32_t nt);
void petalAddFireChaos(PetalsSet* set, float x, float y, float z, float r, float g, float b, float dt, int32_t nt);
void petalAddFireBlend(PetalsSet* set, float x, float y, float z, float r, float g, float b, float dt, int32_t nt);
void petalAddParticuleBlend(PetalsSet* set, float x, float y, float z, float vx, float vy, float vz, float r, float g,
                            float b, float R, int32_t nt);
void petalAddGroove(PetalsSet* set, float x, float y, float z, float r, float g, float b, float R, int32_t nt);
void petalAddParticuleRandom(PetalsSet* set, float x, float y, float z, float vx, float vy, float vz, float r, float g,
                             float b, float rand, float R, int32_t nt);
void petalAddFixedBlend(PetalsSet* set, float x, float y, float z, float r, float g, float b, float R, int32_t nt);
void petalAddGrooveRand(PetalsSet* set, float x, float y, float z, float r, float g, float b, float R, int32_t nt);
void petalAddGrooveGravity(PetalsSet* set, float x, float y, float z, float vx, float vy, float vz, float r, float g,
                           float b, float R, int32_t nt, int32_t gravityScale);
void petalAddGrooveLapse(PetalsSet* set, float x, float y, float z, float r, float g, float b, float R, int32_t nt);

// ---- Update ----

// One step request: the set and its slot (absolute, bank x 128 + n), the
// update radius, the camera position and dt at request time.
struct PetalsUpdateRequest {
    PetalsSet* set;
    int32_t slot;
    float radius;
    Vector3 camera;
    float dt;
};

// Queues one step of set n of the current bank with the current update radius
// and the scene camera's eye; returns 0 in every case.
int32_t petalsCalculate(int32_t n, float dt);
// Queues a step with the given values (petalsCalculate's work).
void petalsQueueStep(const PetalsUpdateRequest& request);
// Runs one queued request now on this thread: the step when the slot still
// holds the set (taking its busy flag and lock), nothing otherwise.
void petalsUpdateThread(const PetalsUpdateRequest& request);
// Blocks until no step is queued or running (tests, scene close).
void petalsWaitSteps();
// The step itself, under the caller's claim of the set.
void updatePetalsSet(PetalsSet* set, float dt, Vector3 camera, float radius);
// Replaces a fire-chaos particle's velocity by the probe of twelve directions.
void fireChaosVelocity(PetalsSet* set, float timer, float x, float y, float z, float* vx, float* vy, float* vz);
float fastCosine(float x);

// ---- Generation over objects ----

// Generation settings (petalsGenerate writes them): colour, option and the
// texture number stored into each particle.
struct PetalsGenerateSettings {
    float r, g, b;
    int32_t option;
    int32_t nt;
};
extern PetalsGenerateSettings petalsGenerateSettings;
// Samples the tagged faces of object from its vertices' work positions (pos2).
void generatePetalsOnFaces(PetalsSet* set, MeshObject* object, float density);
void generatePetalsOnObject(PetalsSet* set, MeshObject* object, float density);
void generatePetalsOnPlacedObject(PetalsSet* set, MeshObject* object, float density, Vector3 position,
                                  Vector3 rotation);
// keyA and keyB: six floats per vertex, the first three the position.
void generatePetalsOnAnimatedObject(PetalsSet* set, MeshObject* object, float density, const float* keyA,
                                    const float* keyB, float blend, Vector3 position, Vector3 rotation);

// ---- Drawing ----

// Draws one set: width and height of the current render target, the camera
// eye, the far distance and the reflection matrix (null: identity).
void drawPetalsSet(PetalsSet* set, float width, float height, Vector3 camera, float zfar, const Matrix4* world);
// Draws set n of the current bank with its states and flushes the quads.
void drawPetalsSetByNumber(int32_t n, const Matrix4* reflection);
// A set's static flag (0 for null).
int32_t petalsSetStaticFlag(const PetalsSet* set);
// Builds the set's card buffer (4 vertices and 6 indices per live particle,
// sorted by texture and kind, one subset per texture) and sets alphaTested
// when it holds impostors. The former buffer is deleted.
void buildPetalsVertexBuffer(PetalsSet* set);

// ---- Sets built whole, texture scatter, the fire step and the static buffer ----

// Scatters particles over the texel grid of an RGBA image (w x h, rows one
// after another): each texel adds alpha x density to a running sum whose
// whole part becomes particles (the fraction carries on to the next texel,
// across rows). A particle of texel (k, j) lies at (k - w/2) R, (j - h/2) R
// on x and z, jittered by up to R, and up to high x m x R2 on y, with the
// texel's colour, radius R2 and texture tex: a fixed particle, or a groove
// particle when groove is set. Draws three table randoms per particle.
// Returns the particles made.
int32_t petalsScatterFromTexture(PetalsSet* set, const uint8_t* rgba, int32_t w, int32_t h, float R, float R2,
                                 float density, float high, int32_t tex, bool groove);
// A new set of 4,096 clouds from the first 65,536 bytes of an image read as
// a 256 x 256 grid of bytes: random cells whose byte is above 230 become
// cloud particles at x = 8 dim (1 - 2c), y = high, z = 8 dim (1 - 2d), grey
// v / 256, radius 35, texture nt. Its card buffer and card effects are
// made. Null for fewer than 65,536 bytes or no byte above 230; the draws
// stop after kPetalsCloudDraws, keeping the clouds placed by then.
constexpr int64_t kPetalsCloudDraws = int64_t(1) << 24;
PetalsSet* petalsBuildClouds(const uint8_t* bytes, size_t length, int32_t nt, float dim, float high);
// A new set of grass impostors on the faces of world object n of scene whose
// texture is nt: (x extent x z extent) / 4,096 x 200 attempts per face, a
// point hidden under another world object's face of another texture is
// drawn again up to five times before the face is given up. Daylit points
// take the daylight colour, the others 0.15 of it. An object without such
// faces gives an empty set; null when the object does not exist or the set
// would exceed kPetalsMaxCapacity.
PetalsSet* petalsBuildGrass(SceneContext* scene, int32_t n, int32_t nt, int32_t ntgrass);
// One step of a flame at p with velocity v: returns the new radius. basic
// first lowers v.y by 0.005 DT and shrinks the radius twice as fast.
float fireStep(Vector3* p, Vector3* v, float R, float t, float DT, bool basic);
// Freezes the live particles into the static buffer: sorted in place by
// descending texture + 65,536 (kind 4 without the 65,536, so impostors come
// last), one draw range per run of texture and kind class (4, 5, others),
// corners' second coordinates from the radius by kind, alpha 1 for kinds 4
// and 5 and 0.3 for the others. No buffer for an empty set. Then both card
// effect references are set with "tex" in association slot 1.
void petalsSetStaticBuffer(PetalsSet* set);
// Releases the static buffer.
void petalsUnsetStaticBuffer(PetalsSet* set);
// Every vertex's work position (pos2) := its local position placed by the
// rotation (Euler degrees) and then the position.
void placePetalsVertices(MeshObject* object, Vector3 position, Vector3 rotation);
