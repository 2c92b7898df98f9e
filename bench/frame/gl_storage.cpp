/*
 * Takes stock of the objects in the current OpenGL context and can build a matching set later. The
 * reading half probes names from 1 up to a limit, works out how many bytes each texture,
 * renderbuffer and buffer takes, and collects them with running totals in a Storage. The making
 * half walks that record and allocates an object of the same kind and size for each entry, filling
 * textures and buffers with a constant byte in bands. Storage is the only link between the halves,
 * and both need a current context.
 */
#include "bench/frame/gl_storage.h"

#include <GL/glew.h>

#include <algorithm>
#include <vector>

namespace glstorage {

namespace {

// Bytes a texel of the given component sizes takes in the driver's storage:
// three bytes are stored as four.
int64_t texelBytes(GLint bits)
{
    // Rounds bits up to whole bytes: 12 bits give 2, 24 bits give 3 and so 4, and 96 bits stay at
    // 12.
    int64_t bytes = (bits + 7) / 8;
    if (bytes == 3) bytes = 4;
    return bytes;
}

// The target a texture name was made with: the one it binds to without an
// error, on the last texture unit (whose bindings are put back).
GLenum textureTarget(GLuint name)
{
    static const GLenum kTargets[] = {GL_TEXTURE_2D,       GL_TEXTURE_CUBE_MAP, GL_TEXTURE_3D,
                                      GL_TEXTURE_2D_ARRAY, GL_TEXTURE_1D,       GL_TEXTURE_RECTANGLE};
    static const GLenum kBindings[] = {GL_TEXTURE_BINDING_2D, GL_TEXTURE_BINDING_CUBE_MAP,
                                       GL_TEXTURE_BINDING_3D, GL_TEXTURE_BINDING_2D_ARRAY,
                                       GL_TEXTURE_BINDING_1D, GL_TEXTURE_BINDING_RECTANGLE};
    GLint units = 0, active = 0;
    glGetIntegerv(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS, &units);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    glActiveTexture(GLenum(GL_TEXTURE0 + std::max(units, 1) - 1));
    // Errors left by earlier calls must be drained first, or the first bind below would seem to
    // have failed.
    while (glGetError() != GL_NO_ERROR) {
    }
    // Stays 0 if no listed target accepts the name, as with a multisample texture; readStorage
    // then skips it.
    GLenum found = 0;
    for (size_t i = 0; i < std::size(kTargets) && !found; i++) {
        GLint before = 0;
        glGetIntegerv(kBindings[i], &before);
        // A texture keeps the target of its first bind, and binding it to another raises an error
        // and leaves the binding as it was. The name must therefore have been bound before, which
        // glIsTexture has established; a fresh name would simply become a 2D texture here.
        glBindTexture(kTargets[i], name);
        if (glGetError() == GL_NO_ERROR) found = kTargets[i];
        glBindTexture(kTargets[i], GLuint(before));
    }
    glActiveTexture(GLenum(active));
    return found;
}

// Returns the bytes of one mip level and fills in its dimensions and format. A level that was
// never defined reports zero width, so the result 0 also tells the caller where the mip chain
// ends.
int64_t levelBytes(GLuint name, GLenum target, GLint level, GLint* w, GLint* h, GLint* d, GLint* format)
{
    *w = *h = *d = 0;
    glGetTextureLevelParameteriv(name, level, GL_TEXTURE_WIDTH, w);
    glGetTextureLevelParameteriv(name, level, GL_TEXTURE_HEIGHT, h);
    glGetTextureLevelParameteriv(name, level, GL_TEXTURE_DEPTH, d);
    glGetTextureLevelParameteriv(name, level, GL_TEXTURE_INTERNAL_FORMAT, format);
    if (*w <= 0 || *h <= 0) return 0;
    GLint compressed = 0;
    glGetTextureLevelParameteriv(name, level, GL_TEXTURE_COMPRESSED, &compressed);
    int64_t bytes = 0;
    if (compressed) {
        GLint size = 0;
        glGetTextureLevelParameteriv(name, level, GL_TEXTURE_COMPRESSED_IMAGE_SIZE, &size);
        bytes = size;
    } else {
        static const GLenum kSizes[] = {GL_TEXTURE_RED_SIZE,       GL_TEXTURE_GREEN_SIZE,    GL_TEXTURE_BLUE_SIZE,
                                        GL_TEXTURE_ALPHA_SIZE,     GL_TEXTURE_DEPTH_SIZE,    GL_TEXTURE_STENCIL_SIZE,
                                        GL_TEXTURE_LUMINANCE_SIZE, GL_TEXTURE_INTENSITY_SIZE};
        GLint bits = 0;
        // Components a format lacks report 0 bits, so one sum serves colour and depth alike: 24
        // depth bits plus 8 stencil bits make 32, or 4 bytes.
        for (GLenum s : kSizes) {
            GLint b = 0;
            glGetTextureLevelParameteriv(name, level, s, &b);
            bits += b;
        }
        // Widened to 64 bits before multiplying, since a large level could overflow an int.
        bytes = int64_t(*w) * int64_t(*h) * int64_t(std::max(*d, 1)) * texelBytes(bits);
    }
    // The size so far is for one face: a 256 by 256 level at 4 bytes a texel is 262144 bytes, and
    // 1572864 for the cube.
    return target == GL_TEXTURE_CUBE_MAP ? bytes * 6 : bytes;
}

// The totals include every object, even once the table is full; such an object only raises missed
// and has no entry for makeStorage to recreate. The totals can thus exceed the sum over objects.
void add(Storage* storage, const Object& o)
{
    storage->bytes += o.bytes;
    (o.kind == Object::kTexture        ? storage->textureBytes
     : o.kind == Object::kRenderbuffer ? storage->renderbufferBytes
                                       : storage->bufferBytes) += o.bytes;
    if (storage->count < kMaxObjects) storage->objects[storage->count++] = o;
    else storage->missed++;
}

bool isDepthFormat(GLint f)
{
    return f == GL_DEPTH_COMPONENT || f == GL_DEPTH_COMPONENT16 || f == GL_DEPTH_COMPONENT24 ||
           f == GL_DEPTH_COMPONENT32 || f == GL_DEPTH_COMPONENT32F;
}

bool isDepthStencilFormat(GLint f)
{
    return f == GL_DEPTH_STENCIL || f == GL_DEPTH24_STENCIL8 || f == GL_DEPTH32F_STENCIL8;
}

// Writes every row of one level in bands of about a megabyte, so that the
// bare program's own buffer stays small.
void writeLevel(GLenum target, GLint level, GLint w, GLint h, GLint d, GLenum format, GLenum type, int texel,
                std::vector<unsigned char>* band)
{
    const int64_t rowBytes = int64_t(w) * texel;
    // With 1024 texels of 4 bytes a row is 4096 bytes and a band 256 rows, so a level 1000 rows
    // high goes up as 256, 256, 256 and 232. A row longer than a megabyte still gets a band of one
    // row.
    const GLint rows = GLint(std::max<int64_t>(1, (1 << 20) / std::max<int64_t>(rowBytes, 1)));
    band->assign(size_t(rowBytes * std::min(rows, h)), 0x5a);
    for (GLint z = 0; z < std::max(d, 1); z++)
        for (GLint y = 0; y < h; y += rows) {
            const GLint n = std::min(rows, h - y);
            // Volumes and arrays are written one slice or layer at a time; a cube face arrives
            // under its own face target and takes the 2D call.
            if (target == GL_TEXTURE_3D || target == GL_TEXTURE_2D_ARRAY)
                glTexSubImage3D(target, level, 0, y, z, w, n, 1, format, type, band->data());
            else glTexSubImage2D(target, level, 0, y, w, n, format, type, band->data());
        }
}

void makeTexture(const Object& o, std::vector<unsigned char>* band)
{
    GLuint name = 0;
    glGenTextures(1, &name);
    const GLenum target = GLenum(o.target ? o.target : GL_TEXTURE_2D);
    glBindTexture(target, name);
    // The default maximum level is far higher than most chains reach, so a texture with only some
    // of its mip levels would count as incomplete without this.
    glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, std::max(o.levels - 1, 0));
    GLenum format = GL_RGBA, type = GL_UNSIGNED_BYTE;
    // Holds for all three format and type pairs used here, and keeps each row a multiple of 4
    // bytes, so the default unpack alignment adds no padding.
    int texel = 4;
    if (isDepthFormat(o.internalFormat)) format = GL_DEPTH_COMPONENT, type = GL_UNSIGNED_INT;
    if (isDepthStencilFormat(o.internalFormat)) format = GL_DEPTH_STENCIL, type = GL_UNSIGNED_INT_24_8;
    for (GLint level = 0; level < o.levels; level++) {
        const GLint w = std::max(o.width >> level, 1), h = std::max(o.height >> level, 1);
        // A 3D texture halves its depth at each level, while an array keeps its layer count: depth
        // 8 at level 2 gives 2 slices or 8 layers.
        const GLint d = target == GL_TEXTURE_3D ? std::max(o.depth >> level, 1) : std::max(o.depth, 1);
        if (target == GL_TEXTURE_CUBE_MAP) {
            for (int face = 0; face < 6; face++) {
                const GLenum faceTarget = GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face);
                glTexImage2D(faceTarget, level, o.internalFormat, w, h, 0, format, type, nullptr);
                writeLevel(faceTarget, level, w, h, 1, format, type, texel, band);
            }
        } else if (target == GL_TEXTURE_3D || target == GL_TEXTURE_2D_ARRAY) {
            glTexImage3D(target, level, o.internalFormat, w, h, d, 0, format, type, nullptr);
            writeLevel(target, level, w, h, d, format, type, texel, band);
        } else {
            glTexImage2D(target, level, o.internalFormat, w, h, 0, format, type, nullptr);
            writeLevel(target, level, w, h, 1, format, type, texel, band);
        }
    }
    glBindTexture(target, 0);
}

}  // namespace

// Replaces whatever storage held. maxName is inclusive, and names above it go unseen. The level
// and buffer queries use direct state access, so they disturb no bindings.
void readStorage(Storage* storage, uint32_t maxName)
{
    *storage = Storage{};
    for (GLuint name = 1; name <= maxName; name++) {
        if (glIsTexture(name)) {
            Object o;
            o.kind = Object::kTexture;
            o.target = GLint(textureTarget(name));
            if (!o.target) continue;
            for (GLint level = 0; level < kMaxLevels; level++) {
                GLint w, h, d, format;
                const int64_t bytes = levelBytes(name, GLenum(o.target), level, &w, &h, &d, &format);
                if (bytes <= 0) break;
                // Only the base level's shape is kept; makeTexture derives the smaller levels by
                // shifting it.
                if (level == 0) o.width = w, o.height = h, o.depth = d, o.internalFormat = format;
                o.bytes += bytes;
                o.levels = level + 1;
            }
            if (o.levels > 0) add(storage, o);
        }
        // Each kind of object has its own name space, so one number may be both a texture and a
        // renderbuffer; hence separate ifs and no else chain.
        if (glIsRenderbuffer(name)) {
            Object o;
            o.kind = Object::kRenderbuffer;
            GLint samples = 0, bits = 0;
            glGetNamedRenderbufferParameteriv(name, GL_RENDERBUFFER_WIDTH, &o.width);
            glGetNamedRenderbufferParameteriv(name, GL_RENDERBUFFER_HEIGHT, &o.height);
            glGetNamedRenderbufferParameteriv(name, GL_RENDERBUFFER_INTERNAL_FORMAT, &o.internalFormat);
            glGetNamedRenderbufferParameteriv(name, GL_RENDERBUFFER_SAMPLES, &samples);
            static const GLenum kSizes[] = {GL_RENDERBUFFER_RED_SIZE,   GL_RENDERBUFFER_GREEN_SIZE,
                                            GL_RENDERBUFFER_BLUE_SIZE,  GL_RENDERBUFFER_ALPHA_SIZE,
                                            GL_RENDERBUFFER_DEPTH_SIZE, GL_RENDERBUFFER_STENCIL_SIZE};
            for (GLenum s : kSizes) {
                GLint b = 0;
                glGetNamedRenderbufferParameteriv(name, s, &b);
                bits += b;
            }
            // For a renderbuffer, depth carries the sample count, which makeStorage passes back to
            // GL.
            o.depth = samples;
            o.levels = 1;
            // 1920 by 1080 at 4 bytes and 4 samples is 33177600 bytes; a count of 0 means
            // single-sampled and is costed as one.
            o.bytes = int64_t(o.width) * int64_t(o.height) * texelBytes(bits) * std::max(samples, 1);
            if (o.width > 0 && o.height > 0) add(storage, o);
        }
        if (glIsProgram(name)) {
            GLint linked = 0;
            glGetProgramiv(name, GL_LINK_STATUS, &linked);
            if (linked) storage->programs++;
        }
        if (glIsBuffer(name)) {
            Object o;
            o.kind = Object::kBuffer;
            GLint64 size = 0;
            glGetNamedBufferParameteri64v(name, GL_BUFFER_SIZE, &size);
            o.bytes = size;
            o.levels = 1;
            if (size > 0) add(storage, o);
        }
    }
    // Leaves the error state clear for the caller, which also discards errors raised before this
    // call.
    while (glGetError() != GL_NO_ERROR) {
    }
}

// Recreates the recorded objects only, not the programs or those counted as missed. The new names
// are not handed back, so the objects stay allocated after the return.
void makeStorage(const Storage& storage)
{
    std::vector<unsigned char> band;
    for (int i = 0; i < storage.count; i++) {
        const Object& o = storage.objects[i];
        if (o.kind == Object::kTexture) {
            makeTexture(o, &band);
        } else if (o.kind == Object::kRenderbuffer) {
            GLuint name = 0;
            glGenRenderbuffers(1, &name);
            glBindRenderbuffer(GL_RENDERBUFFER, name);
            glRenderbufferStorageMultisample(GL_RENDERBUFFER, o.depth, GLenum(o.internalFormat), o.width, o.height);
            glBindRenderbuffer(GL_RENDERBUFFER, 0);
        } else {
            GLuint name = 0;
            glGenBuffers(1, &name);
            glBindBuffer(GL_ARRAY_BUFFER, name);
            glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(o.bytes), nullptr, GL_STATIC_DRAW);
            const GLsizeiptr bandBytes = 1 << 20;
            // Set again for each buffer, because writeLevel may have left the band shorter than a
            // megabyte.
            band.assign(size_t(bandBytes), 0x5a);
            // A buffer of 2621440 bytes takes two full bands and one of 524288. The last must be
            // cut short, as GL rejects a write past the end.
            for (GLsizeiptr at = 0; at < GLsizeiptr(o.bytes); at += bandBytes)
                glBufferSubData(GL_ARRAY_BUFFER, at, std::min(bandBytes, GLsizeiptr(o.bytes) - at), band.data());
            glBindBuffer(GL_ARRAY_BUFFER, 0);
        }
    }
    // Swapping with an empty vector releases the memory, whereas clear would keep the capacity.
    std::vector<unsigned char>().swap(band);
    // Blocks until GL has carried out the uploads, so none of that work runs on after the return.
    glFinish();
}

}  // namespace glstorage
