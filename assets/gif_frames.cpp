// GIF decoding: giflib reads the records and LZW data, this file composes each
// frame onto the canvas (transparency, partial frames, interlace, disposal).
#include "assets/gif_frames.h"

#include <gif_lib.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Turns a GIF held in memory into a series of full RGBA canvases. decodeGIF opens giflib over a
// MemoryInput cursor that readInput advances, then walks the records in file order: a graphics
// control extension fills gcb, and the next image consumes it, is drawn by drawFrame onto the
// single Composer canvas and is copied out as a frame. Composer also carries the disposal of the
// frame drawn last, because that takes effect only when another image follows. A failure while
// walking the records discards the frames made so far.
struct MemoryInput {
    const unsigned char* data;
    size_t size;
    size_t pos;
};

// Returns fewer bytes than asked for at the end of the data, which giflib takes as a read error.
// pos never passes size, so the subtraction cannot wrap.
int readInput(GifFileType* gif, GifByteType* buffer, int n)
{
    auto* in = (MemoryInput*)gif->UserData;
    if (n <= 0) return 0;
    size_t left = in->size - in->pos;
    size_t take = size_t(n) < left ? size_t(n) : left;
    std::memcpy(buffer, in->data + in->pos, take);
    in->pos += take;
    return (int)take;
}

// Consumes an image's LZW data without decoding it.
bool skipImageData(GifFileType* gif)
{
    int codeSize = 0;
    GifByteType* block = nullptr;
    if (DGifGetCode(gif, &codeSize, &block) == GIF_ERROR) return false;
    // block turns null at the empty block that ends the data, which leaves giflib at the start of
    // the next record.
    while (block) {
        if (DGifGetCodeNext(gif, &block) == GIF_ERROR) return false;
    }
    return true;
}

struct Rect {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // clipped to the canvas, x1/y1 exclusive
};

// Needs x1 >= x0, since a negative width would become a huge size_t; decodeGIF builds its
// rectangles that way. Cleared pixels become fully transparent.
void clearRect(unsigned char* canvas, int width, const Rect& r)
{
    for (int y = r.y0; y < r.y1; y++) std::memset(canvas + (size_t(y) * width + r.x0) * 4, 0, size_t(r.x1 - r.x0) * 4);
}

struct Composer {
    int width, height;
    std::vector<unsigned char> canvas;
    std::vector<unsigned char> saved;  // canvas before a frame that restores to previous
    int pendingDisposal = 0;           // disposal of the frame drawn last
    Rect pendingRect;
};

// Draws one frame's rows onto the canvas. Returns false on a read error.
bool drawFrame(GifFileType* gif, Composer* c, int transparent, std::vector<GifPixelType>* line)
{
    const GifImageDesc& d = gif->Image;
    // A frame's own colour map wins over the global one. With neither, colours is 0 and the index
    // test below skips every pixel.
    const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
    int colours = map ? map->ColorCount : 0;
    line->resize(size_t(d.Width));
    // Interlaced rows arrive in four passes. For a height of 10 the order is 0, 8, then 4, then 2,
    // 6, then 1, 3, 5, 7, 9.
    static const int kPassStart[4] = {0, 4, 2, 1};
    static const int kPassStep[4] = {8, 8, 4, 2};
    int pass = 0, row = 0;
    for (int i = 0; i < d.Height; i++) {
        // Rows outside the canvas are read too, because the LZW data can only be decoded in
        // sequence.
        if (DGifGetLine(gif, line->data(), d.Width) == GIF_ERROR) return false;
        int y;
        if (d.Interlace) {
            // A loop, as small images skip whole passes: with a height of 2, row 0 is followed by
            // pass 3 at row 1, since passes 1 and 2 start at rows 4 and 2.
            while (pass < 4 && row >= d.Height) {
                pass++;
                row = pass < 4 ? kPassStart[pass] : d.Height;
            }
            y = row;
            row += pass < 4 ? kPassStep[pass] : 1;
        } else {
            y = i;
        }
        int cy = d.Top + y;
        if (cy < 0 || cy >= c->height) continue;
        unsigned char* dst = c->canvas.data() + size_t(cy) * c->width * 4;
        for (int x = 0; x < d.Width; x++) {
            int cx = d.Left + x;
            if (cx < 0 || cx >= c->width) continue;
            int index = (*line)[size_t(x)];
            // Skipped pixels keep what the earlier frames left there. NO_TRANSPARENT_COLOR is
            // negative and so matches no index.
            if (index == transparent || index >= colours) continue;
            const GifColorType& col = map->Colors[index];
            unsigned char* p = dst + size_t(cx) * 4;
            p[0] = col.Red;
            p[1] = col.Green;
            p[2] = col.Blue;
            p[3] = 255;
        }
    }
    return true;
}

}  // namespace

GIFFrames* decodeGIF(const unsigned char* data, int32_t size)
{
    // Negative sizes are also turned away here, before the cast to size_t would make them huge.
    if (!data || size < 13) return nullptr;
    MemoryInput input{data, size_t(size), 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&input, readInput, &error);
    if (!gif) return nullptr;

    int64_t pixels = int64_t(gif->SWidth) * gif->SHeight;
    if (gif->SWidth <= 0 || gif->SHeight <= 0 || pixels > kGifMaxCanvasPixels) {
        DGifCloseFile(gif, &error);
        return nullptr;
    }
    // Zeroed memory makes each frame pointer null, so gifFramesRelease works however few frames
    // were stored.
    auto* out = (GIFFrames*)std::calloc(1, sizeof(GIFFrames));
    if (!out) {
        DGifCloseFile(gif, &error);
        return nullptr;
    }
    out->width = gif->SWidth;
    out->height = gif->SHeight;
    size_t canvasBytes = size_t(pixels) * 4;
    // A 1000 x 1000 canvas takes 4,000,000 bytes, so the 1 GiB budget allows 268 frames; small
    // canvases are held to kGifMaxFrames instead.
    int64_t frameBudget = kGifMaxTotalBytes / int64_t(canvasBytes);
    int maxFrames = frameBudget < kGifMaxFrames ? (int)frameBudget : kGifMaxFrames;
    if (maxFrames < 1) maxFrames = 1;

    Composer c{out->width, out->height, std::vector<unsigned char>(canvasBytes, 0), {}, 0, {}};
    std::vector<GifPixelType> line;
    GraphicsControlBlock gcb{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
    bool ok = true;
    bool done = false;
    while (!done) {
        GifRecordType type;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) {
            ok = false;
            break;
        }
        switch (type) {
        case EXTENSION_RECORD_TYPE: {
            int code = 0;
            GifByteType* ext = nullptr;
            if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR) {
                ok = false;
                done = true;
                break;
            }
            if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) DGifExtensionToGCB(ext[0], ext + 1, &gcb);
            // The remaining sub-blocks have to be read, whatever the extension, or the next record
            // type would be taken from the middle of its data.
            while (ext) {
                if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) {
                    ok = false;
                    done = true;
                    break;
                }
            }
            break;
        }
        case IMAGE_DESC_RECORD_TYPE: {
            if (DGifGetImageDesc(gif) == GIF_ERROR) {
                ok = false;
                done = true;
                break;
            }
            const GifImageDesc& d = gif->Image;
            if (int64_t(d.Width) * d.Height > kGifMaxCanvasPixels) {  // no frame that large is drawable
                ok = false;
                done = true;
                break;
            }
            // The previous frame's disposal applies before this frame is drawn.
            if (c.pendingDisposal == DISPOSE_BACKGROUND) {
                clearRect(c.canvas.data(), c.width, c.pendingRect);
            } else if (c.pendingDisposal == DISPOSE_PREVIOUS && !c.saved.empty()) {
                c.canvas = c.saved;
            }
            // Saved after the previous disposal and before drawing, so that restoring brings back
            // exactly the canvas this frame was drawn on.
            if (gcb.DisposalMode == DISPOSE_PREVIOUS) c.saved = c.canvas;
            Rect r;
            // On a canvas 100 wide, Left 90 and Width 20 give x0 90 and x1 100; Left 120 gives 100
            // and 100, an empty rectangle.
            r.x0 = d.Left < 0 ? 0 : (d.Left > c.width ? c.width : d.Left);
            r.y0 = d.Top < 0 ? 0 : (d.Top > c.height ? c.height : d.Top);
            int64_t right = int64_t(d.Left) + d.Width, bottom = int64_t(d.Top) + d.Height;
            r.x1 = right > c.width ? c.width : (int)(right < r.x0 ? r.x0 : right);
            r.y1 = bottom > c.height ? c.height : (int)(bottom < r.y0 ? r.y0 : bottom);

            // An image without area still becomes a frame with its own delay, showing the canvas
            // as it stands.
            bool drawn =
                (d.Width > 0 && d.Height > 0) ? drawFrame(gif, &c, gcb.TransparentColor, &line) : skipImageData(gif);
            if (!drawn) {
                ok = false;
                done = true;
                break;
            }
            int i = out->frameCount;
            out->frames[i] = (unsigned char*)std::malloc(canvasBytes);
            if (!out->frames[i]) {
                ok = false;
                done = true;
                break;
            }
            std::memcpy(out->frames[i], c.canvas.data(), canvasBytes);
            out->delays[i] = gcb.DelayTime;
            if (gcb.DelayTime > out->longestDelay) out->longestDelay = gcb.DelayTime;
            out->frameCount = i + 1;
            c.pendingDisposal = gcb.DisposalMode;
            c.pendingRect = r;
            // A control block applies to one image only; the next one starts from the defaults
            // unless it brings its own.
            gcb = GraphicsControlBlock{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
            if (out->frameCount >= maxFrames) done = true;  // keep the first frames only
            break;
        }
        case TERMINATE_RECORD_TYPE: done = true; break;
        default:
            ok = false;
            done = true;
            break;
        }
    }
    DGifCloseFile(gif, &error);
    if (!ok) {
        gifFramesRelease(out);
        return nullptr;
    }
    // Only when all delays are 0 are they replaced: five such frames then total 50. A GIF without
    // images also gets here and returns a record with frameCount 0.
    if (out->longestDelay == 0) {
        out->longestDelay = 10;
        for (int i = 0; i < out->frameCount; i++) out->delays[i] = 10;
    }
    int64_t total = 0;
    for (int i = 0; i < out->frameCount; i++) total += out->delays[i];
    out->totalDelay = total > INT32_MAX ? INT32_MAX : (int32_t)total;
    return out;
}

void gifFramesRelease(GIFFrames* gif)
{
    if (!gif) return;
    for (int i = 0; i < kGifMaxFrames; i++) std::free(gif->frames[i]);
    std::free(gif);
}
