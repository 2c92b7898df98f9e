// The hook called with every object about to be freed, by deleteMeshObject
// and MeshObject_destruct (mesh/mesh_object.cpp), so that the layers above
// forget their pointers to it (the editing natives' selected object). None
// by default; null removes it.
#pragma once

struct MeshObject;

using MeshObjectFreeHook = void (*)(const MeshObject* object);
void setMeshObjectFreeHook(MeshObjectFreeHook hook);
