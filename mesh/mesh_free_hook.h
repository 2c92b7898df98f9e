// The hook called with every object about to be freed, by deleteMeshObject
// and MeshObject_destruct (mesh/mesh_object.cpp), so that the layers above
// forget their pointers to it (the editing natives' selected object). None
// by default; null removes it.
//
// Besides it, a few listeners hear of every heap record about to be freed
// that scene tables hold: mesh objects (deleteMeshObject), bone trees
// (deleteBoneTree) and vertex buffers (deleteVertexBuffer, in the render
// device). The scenes that borrow another scene's objects empty their
// entries that name it (scene/borrowed_objects.h), so that no borrower keeps
// a freed record, nor takes a later record at the same address for it. A
// listener is called on the
// thread that frees, with nothing locked; it must be cheap when the record is
// none of its own.
#pragma once

struct MeshObject;

using MeshObjectFreeHook = void (*)(const MeshObject* object);
void setMeshObjectFreeHook(MeshObjectFreeHook hook);

constexpr int kFreedRecordListeners = 4;
using FreedRecordListener = void (*)(const void* record);
// Adds a listener (a fifth is ignored; adding one twice keeps one). Safe
// from static initialisers.
void addFreedRecordListener(FreedRecordListener listener);
// Tells every listener that the record is about to be freed (null: nothing).
void announceFreedRecord(const void* record);
