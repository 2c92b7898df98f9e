// Device textures of model files and their texture group.
#include "render/device/model_textures.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "assets/png_image.h"
#include "platform/find_file.h"
#include "render/device/render_device.h"
#include "render/device/texture_manager.h"

namespace {

// The image as a square RGBA block of side `width`: rows past the image's
// height stay transparent black, grey pixels are spread to RGB.
std::vector<uint8_t> squarePixels(const ImageBuffer& image)
{
    size_t side = static_cast<size_t>(image.width);
    std::vector<uint8_t> pixels(side * side * 4, 0);
    // An image taller than it is wide loses its lower rows: 64 x 100 gives a 64 x 64 block without
    // the last 36 rows, while 64 x 32 fills only the upper half.
    size_t rows = std::min(static_cast<size_t>(image.height), side);
    for (size_t y = 0; y < rows; y++) {
        for (size_t x = 0; x < side; x++) {
            uint8_t* to = &pixels[(y * side + x) * 4];
            if (image.isGrey) {
                uint8_t g = image.pixels[y * side + x];
                to[0] = to[1] = to[2] = g;
                to[3] = 255;
            } else {
                std::memcpy(to, &image.pixels[(y * side + x) * 4], 4);
            }
        }
    }
    return pixels;
}

// Texture slots keep the group name's pointer, so the text must outlive every
// slot made under it: each distinct group name is kept for the process.
const char* keptGroupName(const std::string& name)
{
    // A std::set never moves its nodes, so the pointer handed out stays valid while further names
    // are inserted. An equal name finds the stored string and gives the same pointer again.
    static std::set<std::string> names;
    return names.insert(name).first->c_str();
}

}  // namespace

std::string modelTextureBaseName(const std::string& name)
{
    // Whichever separator comes last decides, so a name that mixes both kinds is cut correctly;
    // "maps/oak.png" gives "oak.png", and a name ending in a separator gives an empty string.
    size_t cut = name.find_last_of("\\/");
    return cut == std::string::npos ? name : name.substr(cut + 1);
}

void createModelGroupTextures(ModelLoader* loader, int group, const char* folder)
{
    char name[128];
    std::snprintf(name, sizeof name, "BASIC3D_GROUP_%d", group);
    createModelTextures(loader, name, folder);
}

void createModelTextures(ModelLoader* loader, const char* groupName, const char* folder)
{
    RenderDevice* device = loader->device;
    // Stored even without a device, because freeModelGroupTextures finds the group again through
    // this name.
    loader->groupName = groupName ? groupName : "";
    if (device) setTextureGroupName(device, keptGroupName(loader->groupName));
    const int side = kModelDefaultTextureSide;
    if (!loader->options[0] || !device) {
        loader->defaultTextureSlot = 0;
    } else {
        setRenderState(device, kTextureOptionState, kTextureMipmapsOn);
        std::vector<uint8_t> pixels(size_t(side) * side * 4, 255);
        loader->defaultTextureSlot = addSquareTexture(device, side, pixels.data(), side, 0);
        // From here on the block is the blank picture for records whose file gives no usable
        // image.
        std::fill(pixels.begin(), pixels.end(), 0);
        for (ModelTexture* texture = loader->textures.head; texture; texture = texture->next) {
            std::string path = std::string(folder ? folder : "") + modelTextureBaseName(texture->name);
            std::string found;
            // Stays -1 when the file is missing, when it decodes to nothing or when adding its
            // texture fails; all three cases end in the blank texture below.
            int slot = -1;
            if (findFileIgnoringCase(path, found)) {
                setRenderState(device, kTextureOptionState, kTextureClampOff);
                ImageBuffer image;
                loadPNGFile(found.c_str(), &image, 0);
                if (image.pixels && image.width > 0 && image.height > 0) {
                    std::vector<uint8_t> square = squarePixels(image);
                    // Only the value 1 counts as alpha. The record's own alpha field is written
                    // just for a decoded image and otherwise keeps what it had.
                    int alpha = image.hasAlpha == 1 ? 1 : 0;
                    slot = addSquareTexture(device, image.width, square.data(), image.width, alpha);
                    texture->alpha = static_cast<uint8_t>(alpha);
                }
                // squarePixels has made its own copy, so the decoded pixels can go; free accepts
                // null, which covers a file that gave no pixels.
                std::free(image.pixels);
            }
            if (slot < 0) slot = addSquareTexture(device, side, pixels.data(), side, 0);
            texture->slot = slot;
        }
    }
    if (loader->options[2] && device) {
        std::vector<uint8_t> white(size_t(side) * side * 4, 255);
        for (ModelMaterial* material = loader->materials.head; material; material = material->next) {
            // Both indices must be -1: a material with either texture keeps it and gets no colour
            // texture.
            if (material->textureIndex != -1 || material->secondTextureIndex != -1) continue;
            int slot = addSquareTexture(device, side, white.data(), side, 0);
            if (slot < 0) continue;  // no free slot: the material stays without a texture
            TextureMaterial* colours = getTextureMaterial(device, slot);
            setMaterialColor1(colours, material->colour1[0], material->colour1[1], material->colour1[2], 1.0f);
            setMaterialColor2(colours, material->colour2[0], material->colour2[1], material->colour2[2], 1.0f);
            setMaterialColor3(colours, material->colour3[0], material->colour3[1], material->colour3[2], 1.0f);
            // The index is no longer -1, so a second run over the same loader passes this material
            // by.
            material->textureIndex = slot;
            material->colourTextureSlot = slot;
        }
    }
    // Comes after the slots and texture indices are filled in, and runs without a device too.
    if (loader->options[1]) applyModelMaterials(loader);
    if (device) setTextureGroupName(device, nullptr);
}

void freeModelGroupTextures(ModelLoader* loader)
{
    RenderDevice* device = loader->device;
    if (!device) return;
    // The group is current just for the free call. The slot numbers held in the loader's records
    // and materials are not reset, so they must not be used afterwards.
    setTextureGroupName(device, keptGroupName(loader->groupName));
    freeTextures(device);
    setTextureGroupName(device, nullptr);
}
