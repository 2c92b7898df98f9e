// Textures of loaded model files: the texture group of one import, the
// device textures of the model's texture records and material colours, and
// the application of the materials to the node meshes (mesh/model_loader.h).
#pragma once

#include <string>

#include "mesh/model_loader.h"

constexpr int kModelDefaultTextureSide = 32;

// Names the group "BASIC3D_GROUP_<group>" and calls createModelTextures.
void createModelGroupTextures(ModelLoader* loader, int group, const char* folder);

// Under the group name (the device's current group while it runs): with
// option 0 a white default texture and one texture per texture record (the
// PNG file folder + the record's base name, looked up in any letter case; a
// missing or unreadable file gets a blank 32 x 32 texture); with option 2 a
// white texture per material without textures, its material colours set;
// with option 1 the materials applied to the faces. The loader's device must
// be set.
void createModelTextures(ModelLoader* loader, const char* groupName, const char* folder);

// Frees every texture slot made for the loader's group.
void freeModelGroupTextures(ModelLoader* loader);

// The part of a texture name after its last backslash or slash.
std::string modelTextureBaseName(const std::string& name);
