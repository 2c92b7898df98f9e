// Writing and reading the forms file: its encoding into bytes and its
// bounded decoding back into the editor's form sets.
#include "procgen/forms_file.h"

#include <cstdio>
#include <cstring>

#include "procgen/forms.h"

// Flattens the linked lists of formSetList into bytes and rebuilds them. The encoder writes each
// field through putInt and putFloat, and the decoder reads them back through Reader in the same
// order, so a change to one needs the same change in the other. Decoding adds to formSetList and
// replaces formImageFile, the state both directions share. The two path functions only move whole
// blocks of bytes and leave the layout to the encoder and decoder.
char formImageFile[kFormImageFileSize] = {};

namespace {

// Shifting an unsigned copy fixes the byte order whatever the host's: 0x01020304 goes out as 04 03
// 02 01.
void putInt(std::vector<uint8_t>& out, int32_t v)
{
    uint32_t u = uint32_t(v);
    for (int i = 0; i < 4; i++) out.push_back(uint8_t(u >> (8 * i)));
}

void putFloat(std::vector<uint8_t>& out, float f)
{
    int32_t v;
    std::memcpy(&v, &f, 4);
    putInt(out, v);
}

// A bounded little-endian reader over the file's bytes.
struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at;
    size_t left() const { return size - at; }
    // Checks no bounds itself: the caller must have seen at least 4 bytes in left().
    int32_t readInt()
    {
        uint32_t u = 0;
        for (int i = 0; i < 4; i++) u |= uint32_t(data[at + i]) << (8 * i);
        at += 4;
        return int32_t(u);
    }
    float readFloat()
    {
        int32_t v = readInt();
        float f;
        std::memcpy(&f, &v, 4);
        return f;
    }
};

}  // namespace

std::vector<uint8_t> encodeFormsFile()
{
    std::vector<uint8_t> out(formImageFile, formImageFile + kFormImageFileSize);
    // The reader finds the next record by counting, so this count must equal the number of sets
    // the loop below visits; the same holds for each set's form count.
    putInt(out, formSetList.count);
    for (FormSet* set = formSetList.first; set; set = set->next) {
        putInt(out, set->count);
        for (Form* f = set->first; f; f = f->next) {
            // The clamped count is both written and used for the loops, so the stored count
            // matches the data that follows.
            const int n = f->pointCount < 0 ? 0 : (f->pointCount > kFormMaxPoints ? kFormMaxPoints : f->pointCount);
            putInt(out, f->tag);
            putInt(out, n);
            putFloat(out, f->value);
            putFloat(out, f->offset.x);
            putFloat(out, f->offset.y);
            putFloat(out, f->value);
            for (int i = 0; i < n; i++) {
                putFloat(out, f->points[i].x);
                putFloat(out, f->points[i].y);
            }
            for (int i = 0; i < n; i++) putFloat(out, f->pointLengths[i]);
        }
    }
    return out;
}

int decodeFormsFile(const uint8_t* data, size_t size)
{
    if (!data || size < size_t(kFormImageFileSize)) return 0;
    std::memcpy(formImageFile, data, kFormImageFileSize);
    formImageFile[kFormImageFileSize - 1] = '\0';
    Reader r{data, size, size_t(kFormImageFileSize)};
    if (r.left() < 4) return 0;
    const int32_t sets = r.readInt();
    int appended = 0;
    Form* scratch = new Form;
    for (int32_t s = 0; s < sets && r.left() >= 4; s++) {
        const int32_t forms = r.readInt();
        FormSet* set = appendFormSet();
        appended++;
        // 24 bytes are the six 4-byte fields read before the points, so those reads need no checks
        // of their own.
        for (int32_t k = 0; k < forms && r.left() >= 24; k++) {
            Form_construct(scratch);
            scratch->tag = r.readInt();
            int64_t n = r.readInt();
            if (n < 0) n = 0;
            scratch->value = r.readFloat();
            scratch->offset.x = r.readFloat();
            scratch->offset.y = r.readFloat();
            scratch->value = r.readFloat();
            // The points and lengths present: no more than the bytes left hold.
            const int64_t fits = int64_t(r.left() / 12);
            const bool cut = n > fits;
            if (cut) n = fits;
            const int kept = int(n > kFormMaxPoints ? kFormMaxPoints : n);
            const size_t pointsStart = r.at;
            for (int i = 0; i < kept; i++) {
                scratch->points[i].x = r.readFloat();
                scratch->points[i].y = r.readFloat();
            }
            // Steps over points that were not kept. With n = 5000 and 4096 kept, the lengths start
            // 40000 bytes after pointsStart and the next form 60000 bytes after it.
            r.at = pointsStart + size_t(n) * 8;
            for (int i = 0; i < kept; i++) scratch->pointLengths[i] = r.readFloat();
            r.at = pointsStart + size_t(n) * 12;
            scratch->pointCount = kept;
            // The scratch form is refilled for the next record and deleted at the end, so the set
            // must get a copy and not this pointer.
            appendFormCopy(set, scratch);
            if (cut) break;
        }
    }
    delete scratch;
    return appended;
}

bool writeFormsFile(const char* path)
{
    FILE* f = path ? std::fopen(path, "wb") : nullptr;
    if (!f) return false;
    const std::vector<uint8_t> bytes = encodeFormsFile();
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first so that the file is closed even after a short write, and a failure while
    // flushing also gives false.
    return std::fclose(f) == 0 && ok;
}

bool readFormsFile(const char* path)
{
    FILE* f = path ? std::fopen(path, "rb") : nullptr;
    if (!f) return false;
    std::vector<uint8_t> bytes;
    uint8_t buffer[65536];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + got);
    std::fclose(f);
    decodeFormsFile(bytes.data(), bytes.size());
    return true;
}
