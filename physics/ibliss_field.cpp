// The ibliss particle fields: slots, filling and the step.
#include "physics/ibliss_field.h"

#include <cmath>
#include <cstdlib>

#include "base/matrix4.h"
#include "base/random_table.h"

// Keeps a global table of separately allocated particle fields and moves their particles. A field
// is created in a free slot, given K, D and charges, has its particles scattered and is then
// stepped repeatedly. A particle's new position depends on its old one, the charges and two spin
// vectors drawn for that step, not on other particles. Placement and stepping draw from the shared
// nextTableRandom sequence, so the order of calls and draws decides the result.
IblissField* iblissFields[kIblissFields];

namespace {

constexpr int32_t kDefaultK = 24;
constexpr float kDefaultD = 20.0f;
constexpr float kHalfSizePerD = 15.0f;
constexpr float kDefaultChargeWeight = 500.0f;
constexpr float kSpinLength = 10.0f;
constexpr float kPotentialFactor = 10.0f;
constexpr float kSwirlSpeed = 100.0f;
constexpr float kDrift = 10.0f;

bool finite(Vector3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Multiplies p as a row vector by the upper 3 x 3 part; m[12] to m[14], the translation, are left
// out.
Vector3 turn(Vector3 p, const Matrix4& m)
{
    return {p.x * m[0] + p.y * m[4] + p.z * m[8], p.x * m[1] + p.y * m[5] + p.z * m[9],
            p.x * m[2] + p.y * m[6] + p.z * m[10]};
}

// A coordinate in [-h, h) from one draw.
float placed(int32_t r, float h) { return float(r % 10000 - 5000) * h / 5000.0f; }

// The rotation of one spin vector from three draws taken in order r1, r2,
// r3: x = r3 mod k, y = k x r2, z = k x r1 (degrees). A k of 0 gives the
// angle 0 where the remainder would be taken.
Matrix4 spinRotation(int32_t k)
{
    // Separate statements fix the draw order, and 64 bits keep k x r2 and k x r1 from overflowing.
    // A k of 0 still uses up three draws.
    const int64_t r1 = nextTableRandom();
    const int64_t r2 = nextTableRandom();
    const int64_t r3 = nextTableRandom();
    const int64_t kk = k;
    const float x = kk != 0 ? float(r3 % kk) : 0.0f;
    Matrix4 m;
    mat4Identity(&m);
    mat4MulEulersDegrees(&m, x, float(kk * r2), float(kk * r1));
    return m;
}

// Each coordinate above h loses 2h, then each below -h gains 2h (once).
float wrapped(float c, float h)
{
    // With h = 300, 310 becomes -290, while exactly 300 stays.
    if (c > h) c -= 2.0f * h;
    if (c < -h) c += 2.0f * h;
    return c;
}

}  // namespace

IblissField* iblissField(int i) { return i >= 0 && i < kIblissFields ? iblissFields[i] : nullptr; }

IblissField* newIblissField(int i)
{
    if (i < 0 || i >= kIblissFields || iblissFields[i]) return nullptr;
    // calloc: the pages of the lattice beyond K stay untouched.
    auto* field = static_cast<IblissField*>(std::calloc(1, sizeof(IblissField)));
    if (!field) return nullptr;
    field->chargeCount = 0;
    field->K = kDefaultK;
    field->D = kDefaultD;
    field->halfSize = kHalfSizePerD * kDefaultD;
    iblissFields[i] = field;
    return field;
}

void freeIblissFields()
{
    for (IblissField*& field : iblissFields) {
        // Pointers from iblissField or iblissParticle dangle after this.
        std::free(field);
        field = nullptr;
    }
}

int32_t clampIblissK(int32_t K) { return K < 1 ? 1 : (K > kIblissMaxK ? kIblissMaxK : K); }

void iblissPlaceParticles(IblissField* field)
{
    if (!field) return;
    const int edge = 2 * field->K;
    const float h = field->halfSize;
    for (int x = 0; x < edge; x++)
        for (int y = 0; y < edge; y++)
            for (int z = 0; z < edge; z++) {
                const int32_t r1 = nextTableRandom();
                const int32_t r2 = nextTableRandom();
                const int32_t r3 = nextTableRandom();
                // Draws run with x outermost but storage has x innermost, so reordering the loops
                // would change the placement. With K 24 (edge 48), particle (1, 2, 3) is at (3 x
                // 48 + 2) x 48 + 1 = 7009.
                field->particles[(z * edge + y) * edge + x] = {placed(r3, h), placed(r2, h), placed(r1, h)};
            }
}

void iblissInitDefault(IblissField* field)
{
    if (!field) return;
    field->chargeWeights[0] = kDefaultChargeWeight;
    field->chargePositions[0] = {field->halfSize / 2.0f, 0.0f, 0.0f};
    // Drops the charges added before, since only entry 0 counts now.
    field->chargeCount = 1;
    iblissPlaceParticles(field);
}

bool iblissSetKD(IblissField* field, int32_t K, float D)
{
    if (!field || !std::isfinite(D)) return false;
    // A new K changes the edge, so the same array entry then stands for another lattice position.
    field->K = clampIblissK(K);
    field->D = D;
    field->halfSize = kHalfSizePerD * D;
    return true;
}

bool iblissInitWith(IblissField* field, int32_t K, float D)
{
    if (!iblissSetKD(field, K, D)) return false;
    // The charges are kept.
    iblissPlaceParticles(field);
    return true;
}

bool iblissAddCharge(IblissField* field, Vector3 p, float R)
{
    if (!field || field->chargeCount >= kIblissMaxCharges || !finite(p) || !std::isfinite(R)) return false;
    field->chargeWeights[field->chargeCount] = R;
    field->chargePositions[field->chargeCount] = p;
    field->chargeCount++;
    return true;
}

bool iblissStep(IblissField* field, int32_t K1, int32_t K2, float dt)
{
    if (!field || !std::isfinite(dt)) return false;
    // Both spins are drawn after the dt check, so a refused step uses no random numbers.
    const Matrix4 r1 = spinRotation(K1);
    const Vector3 A = turn({0.0f, 0.0f, kSpinLength}, r1);
    const Matrix4 r2 = spinRotation(K2);
    const Vector3 B = turn({0.0f, 0.0f, -kSpinLength}, r2);
    const int edge = 2 * field->K;
    const float h = field->halfSize;
    const int charges =
        field->chargeCount < 0 ? 0 : (field->chargeCount > kIblissMaxCharges ? kIblissMaxCharges : field->chargeCount);
    Vector3* p = field->particles;
    for (int z = 0; z < edge; z++)
        for (int y = 0; y < edge; y++)
            for (int x = 0; x < edge; x++, p++) {
                float s = 0.0f;
                Vector3 F = {0.0f, 0.0f, 0.0f};
                for (int c = 0; c < charges; c++) {
                    const Vector3 d = {p->x - field->chargePositions[c].x, p->y - field->chargePositions[c].y,
                                       p->z - field->chargePositions[c].z};
                    const float d2 = d.x * d.x + d.y * d.y + d.z * d.z;
                    if (!(d2 > 0.0f)) continue;  // a particle on the charge: no term
                    const float dist = std::sqrt(d2);
                    const float w = field->chargeWeights[c];
                    s += w / dist;
                    // d x 2w / d^4 has length 2|w| / dist^3, but only its direction survives the
                    // normalising below; the strength comes from s.
                    const float k = 2.0f * w / (d2 * d2);
                    F.x += d.x * k;
                    F.y += d.y * k;
                    F.z += d.z * k;
                }
                const float fl = std::sqrt(F.x * F.x + F.y * F.y + F.z * F.z);
                // Very close to a charge d2 x d2 can underflow to 0 and make the length infinite
                // or NaN; such a field counts as zero.
                if (fl > 0.0f && std::isfinite(fl)) {
                    F.x /= fl;
                    F.y /= fl;
                    F.z /= fl;
                } else {
                    F = {0.0f, 0.0f, 0.0f};
                }
                // Neighbours along x turn about different vectors, odd x about A and even x about
                // B.
                const Vector3& a = (x & 1) ? A : B;
                const Vector3 spin = {a.y * F.z - a.z * F.y, a.z * F.x - a.x * F.z, a.x * F.y - a.y * F.x};
                // For one charge of 500 at distance 100, s = 5 and the scale is 50, so a spin
                // vector of length 10 at right angles to F gives speed 500.
                const float spinScale = kPotentialFactor * s;
                Vector3 v = {spin.x * spinScale, spin.y * spinScale, spin.z * spinScale};
                const float pl = std::sqrt(p->x * p->x + p->y * p->y + p->z * p->z);
                if (pl > 0.0f) {  // at the origin the swirl has no direction
                    // (-y, x, -z) is as long as the position, so this adds a velocity of length
                    // 100: at (30, 40, 0) it is (-80, 60, 0).
                    v.x += -kSwirlSpeed * p->y / pl;
                    v.y += kSwirlSpeed * p->x / pl;
                    v.z += -kSwirlSpeed * p->z / pl;
                }
                // The drift is not scaled by dt: each call adds 10 to y, even with a dt of 0.
                Vector3 q = {p->x + v.x * dt, p->y + v.y * dt + kDrift, p->z + v.z * dt};
                *p = {wrapped(q.x, h), wrapped(q.y, h), wrapped(q.z, h)};
            }
    return true;
}

Vector3* iblissParticle(IblissField* field, int x, int y, int z)
{
    if (!field) return nullptr;
    const int edge = 2 * field->K;
    if (x < 0 || y < 0 || z < 0 || x >= edge || y >= edge || z >= edge) return nullptr;
    return &field->particles[(z * edge + y) * edge + x];
}
