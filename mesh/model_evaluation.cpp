// Model evaluation in the rest pose and the application of model materials
// to the faces and texture coordinates of the node meshes.
#include <cmath>

#include "base/matrix4.h"
#include "mesh/model_loader.h"

namespace {

// Places a loader's nodes in the world and then turns the material indexes on their meshes' faces
// into texture slots. The small helpers wrap the matrix calls for row vectors, with the
// translation in elements 12 to 14. evaluateModel fills the node matrices from the roots down, one
// level of parents per pass, and skins vertices only afterwards, because skinning reads the bones'
// finished matrices. applyModelMaterials needs the loader's material and texture lists but none of
// the matrices. It rewrites faces and texture coordinates in place, so a second run over the same
// mesh would transform the coordinates again.
Matrix4 rotationOf(const Quaternion& q)
{
    Matrix4 m;
    mat4Identity(&m);
    mat4MulQuaternion(&m, &q);
    return m;
}

Matrix4 translationOf(const Vector3& p)
{
    Matrix4 m;
    mat4Identity(&m);
    mat4AddTranslation(&m, p.x, p.y, p.z);
    return m;
}

Matrix4 product(const Matrix4& a, const Matrix4& b)
{
    Matrix4 out;
    mat4Multiply(&out, &a, &b);
    return out;
}

Matrix4 inverse(const Matrix4& a)
{
    Matrix4 out;
    mat4Invert(&out, &a);
    return out;
}

// The point is a row vector with a fourth component of 1, so the translation is added. Normals
// pass through here too, which is right only while their matrix has no translation.
Vector3 transformPoint(const Vector3& p, const Matrix4& m)
{
    return {p.x * m[0] + p.y * m[4] + p.z * m[8] + m[12], p.x * m[1] + p.y * m[5] + p.z * m[9] + m[13],
            p.x * m[2] + p.y * m[6] + p.z * m[10] + m[14]};
}

Matrix4 flipYZ(const Matrix4& m)
{
    Matrix4 out;
    mat4NegateYZ(&out, &m);
    return out;
}

// Blends up to kModelSkinEvaluated influences per vertex. Each influence stores the vertex as an
// offset in its bone's space, which the bone's animated world matrix places. The sums are divided
// by the total weight, so the weights need not add up to 1: with 0.5 and 0.25 the sums are divided
// by 0.75.
void skinVertices(ModelLoader* loader, MeshObject* mesh)
{
    for (int i = 0; i < mesh->vertexCount; i++) {
        MeshVertex& vertex = mesh->vertices[i];
        const SkinInfluence& skin = mesh->skinInfluences[i];
        int n = skin.count < 0 ? 0 : (skin.count > kModelSkinEvaluated ? kModelSkinEvaluated : skin.count);
        Vector3 p = {0.0f, 0.0f, 0.0f};
        Vector3 normal = {0.0f, 0.0f, 0.0f};
        float total = 0.0f;
        for (int k = 0; k < n; k++) {
            // The look-up creates a missing bone with identity matrices, which leaves the offset
            // where it is.
            ModelNode* bone = findOrCreateModelNode(loader, skin.firstBones[k]);
            float w = skin.weights[k];
            Vector3 pk = transformPoint(skin.offsets[k], bone->matrices[kModelAnimatedWorld]);
            // In the rest pose evaluateModel leaves these rotation matrices at identity, so the
            // blended normal equals the vertex's own apart from rounding.
            Vector3 nk = transformPoint(vertex.normal, bone->matrices[kModelAnimatedWorldRotation]);
            p = {p.x + w * pk.x, p.y + w * pk.y, p.z + w * pk.z};
            normal = {normal.x + w * nk.x, normal.y + w * nk.y, normal.z + w * nk.z};
            total += w;
        }
        if (total == 0.0f || !std::isfinite(total)) {
            // No weight to divide by: the vertex stays at its rest position.
            vertex.world = vertex.pos;
            vertex.worldNormal = vertex.normal;
            continue;
        }
        vertex.world = {p.x / total, p.y / total, p.z / total};
        vertex.worldNormal = {normal.x / total, normal.y / total, normal.z / total};
    }
}

}  // namespace

void evaluateModel(ModelLoader* loader, int frame, float fraction)
{
    // Only the rest pose is evaluated; nothing in this system asks for other frames.
    (void)frame;
    (void)fraction;
    for (ModelNode* node = loader->nodes.head; node; node = node->next) {
        // The passes below tell finished nodes from waiting ones by this value, so numbers left by
        // an earlier evaluation must go first.
        node->resolved = 0;
        Matrix4* m = node->matrices;
        mat4Identity(&m[kModelAnimatedLocal]);
        mat4Identity(&m[kModelAnimatedLocalRotation]);
        m[kModelPivotTranslation] = translationOf(node->pivotPosition);
        m[kModelPivotRotation] = rotationOf(node->pivotRotation);
        m[kModelLocalRotation] = rotationOf(node->rotation);
        // The local matrix is the rotation with the position added; node->scale takes no part.
        m[kModelLocal] = m[kModelLocalRotation];
        mat4AddTranslation(&m[kModelLocal], node->position.x, node->position.y, node->position.z);
        mat4Identity(&m[kModelAnimatedWorld]);
        mat4Identity(&m[kModelAnimatedWorldRotation]);
    }
    for (ModelNode* node = loader->nodes.head; node; node = node->next) {
        // Parent ids 0 and -1 both mark a root, so a child of node 0 is placed by its own local
        // matrix alone.
        if (node->parentId != 0 && node->parentId != -1) continue;
        Matrix4* m = node->matrices;
        m[kModelAnimatedWorld] = m[kModelAnimatedLocal];
        m[kModelRootAnimatedLocal] = m[kModelAnimatedLocal];
        m[kModelStaticWorld] = m[kModelLocal];
        m[kModelAnimatedWorldRotation] = m[kModelAnimatedLocalRotation];
        node->resolved = 1;
    }
    // A node's resolved value is its level: roots have 1, and pass p gives p + 1 to the children
    // of level p. A grandchild met in pass 1 sees its parent at 0 or 2 and waits for pass 2, so
    // list order does not matter. Nodes in a parent cycle, or too deep for the passes, keep
    // resolved at 0 and the identity as animated world.
    for (int pass = 1; pass <= kModelMaxEvaluationPasses; pass++) {
        for (ModelNode* node = loader->nodes.head; node; node = node->next) {
            if (node->resolved != 0) continue;
            ModelNode* parent = findOrCreateModelNode(loader, node->parentId);
            if (parent->resolved != pass) continue;
            Matrix4* m = node->matrices;
            const Matrix4* pm = parent->matrices;
            m[kModelRootAnimatedLocal] = pm[kModelRootAnimatedLocal];
            if (!(node->flags & 2) && node->parentId < 0) {
                m[kModelStaticWorld] = m[kModelLocal];
                m[kModelAnimatedWorld] = m[kModelAnimatedLocal];
                m[kModelAnimatedWorldRotation] = m[kModelAnimatedLocalRotation];
            } else if (!(node->flags & 2)) {
                m[kModelStaticWorld] = product(m[kModelLocal], pm[kModelStaticWorld]);
                const Matrix4& e = m[kModelPivotTranslation];
                // The animated local matrix is applied about the pivot. It is the identity in the
                // rest pose, so the pivot translation and its inverse cancel, leaving the static
                // world times the parent's animated world.
                Matrix4 a = product(product(m[kModelStaticWorld], inverse(e)), m[kModelAnimatedLocal]);
                m[kModelAnimatedWorld] = product(product(a, e), pm[kModelAnimatedWorld]);
            } else {
                // Nodes with flag 2 turn about a pivot that has a rotation as well. This branch
                // does not write the static world matrix, and in the rest pose the node takes its
                // parent's animated world.
                Matrix4 fe = product(m[kModelPivotRotation], m[kModelPivotTranslation]);
                Matrix4 a = product(product(inverse(fe), m[kModelAnimatedLocal]), fe);
                m[kModelAnimatedWorld] = product(a, pm[kModelAnimatedWorld]);
            }
            node->resolved = pass + 1;
        }
    }
    for (ModelNode* node = loader->nodes.head; node; node = node->next) {
        if (!node->mesh) continue;
        // Skinned vertices already hold world positions, so their output matrix starts from the
        // identity; a node matrix would move them twice.
        if ((node->flags & 4) && node->mesh->skinInfluences) {
            skinVertices(loader, node->mesh);
            Matrix4 identity;
            mat4Identity(&identity);
            node->matrices[kModelOutput] = flipYZ(identity);
            node->matrices[kModelSecondOutput] = flipYZ(identity);
        } else {
            node->matrices[kModelOutput] = flipYZ(node->matrices[kModelStaticWorld]);
        }
    }
}

void applyModelMaterials(ModelLoader* loader)
{
    // With this option off, faces with no colour texture slot keep their material index, but alpha
    // and texture coordinates are still applied.
    bool createTextures = loader->options[0] != 0;
    for (ModelNode* node = loader->nodes.head; node; node = node->next) {
        MeshObject* mesh = node->mesh;
        if (!mesh) continue;
        for (int i = 0; i < mesh->vertexCount; i++) mesh->vertices[i].mark = -1;
        for (int f = 0; f < mesh->faceCount; f++) {
            MeshFace& face = mesh->faces[f];
            // The face's texture is still a material index here. The look-up clamps it to the
            // list, so null means that no materials exist.
            ModelMaterial* material = getModelMaterial(loader, face.texture);
            if (!material) continue;
            bool cornersValid = true;
            // A face with a corner out of range still gets its texture; only the vertex marks are
            // skipped.
            for (int k = 0; k < 3; k++) cornersValid &= face.v[k] >= 0 && face.v[k] < mesh->vertexCount;
            int t = material->textureIndex;
            if (material->colourTextureSlot >= 0) {
                // The colour texture's slot number stands in the texture index
                // too; read as a texture-list position it would name another
                // texture, so the faces take the slot itself.
                face.ref = 0;
                if (cornersValid) {
                    for (int k = 0; k < 3; k++) mesh->vertices[face.v[k]].mark = -1;
                }
                face.texture = static_cast<int16_t>(material->colourTextureSlot);
            } else if (t < 0) {
                face.ref = 0;
                if (cornersValid) {
                    for (int k = 0; k < 3; k++) mesh->vertices[face.v[k]].mark = -1;
                }
                if (createTextures) face.texture = static_cast<int16_t>(loader->defaultTextureSlot);
            } else if (ModelTexture* texture = getModelTexture(loader, t)) {
                face.ref = texture->alpha;
                // The vertex marks index the texture list: past its end they mean its last record.
                int index = t < loader->textures.count ? t : loader->textures.count - 1;
                if (cornersValid) {
                    for (int k = 0; k < 3; k++) mesh->vertices[face.v[k]].mark = index;
                }
                if (createTextures) face.texture = static_cast<int16_t>(texture->slot);
            }
            int t2 = material->secondTextureIndex;
            if (t2 >= 0) {
                if (createTextures) {
                    if (ModelTexture* second = getModelTexture(loader, t2))
                        face.texture2 = static_cast<int16_t>(second->slot);
                }
                node->secondTexture = 1;
            }
        }
        // The transform runs per vertex, not per face, so a shared vertex changes once, by the
        // texture of the last face that marked it. An identity matrix only flips v: (0.25, 0.25)
        // becomes (0.25, 0.75). Vertices marked -1 keep their coordinates.
        for (int i = 0; i < mesh->vertexCount; i++) {
            MeshVertex& vertex = mesh->vertices[i];
            if (vertex.mark < 0) continue;
            ModelTexture* texture = getModelTexture(loader, vertex.mark);
            if (!texture) break;
            const float* m = texture->matrix;
            float u = vertex.uv.x;
            float v = vertex.uv.y;
            vertex.uv = {m[0] * u + m[4] * v, 1.0f - (m[1] * u + m[5] * v)};
        }
    }
}
