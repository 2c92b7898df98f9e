// The interim draw path: the matrices the draw core will hand to its effects
// ((world x reflection) x GL view x projection), loaded as GL's projection,
// and the vertices drawn in immediate mode.
#include "render/device/interim_draw.h"

#include <GL/glew.h>

#include "base/matrix4.h"
#include "render/device/render_device.h"

void drawInterimVertices(RenderDevice* device, uint32_t mode, const InterimVertex* vertices, int count,
                         uint32_t texture)
{
    if (count <= 0) return;
    Matrix4 mvp;
    mat4Multiply(&mvp, &device->worldViewGL, &device->projectionCopy);

    GLint program = 0, activeUnit = 0, bound = 0, envMode = GL_MODULATE, matrixMode = GL_MODELVIEW;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &activeUnit);
    glGetIntegerv(GL_MATRIX_MODE, &matrixMode);
    glActiveTexture(GL_TEXTURE0);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &envMode);
    glPushAttrib(GL_ENABLE_BIT | GL_CURRENT_BIT);
    glUseProgram(0);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadMatrixf(mvp.m);  // row-vector rows are GL's columns: the same sixteen floats
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glDisable(GL_LIGHTING);
    glDisable(GL_ALPHA_TEST);
    if (texture) {
        glEnable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    } else {
        glDisable(GL_TEXTURE_2D);
    }

    glBegin(mode);
    for (int k = 0; k < count; k++) {
        const InterimVertex& v = vertices[k];
        glColor4f(v.r, v.g, v.b, v.a);
        glTexCoord2f(v.u, v.v);
        glVertex3f(v.x, v.y, v.z);
    }
    glEnd();

    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GLenum(matrixMode));
    glPopAttrib();
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, envMode);
    glBindTexture(GL_TEXTURE_2D, GLuint(bound));
    glActiveTexture(GLenum(activeUnit));
    glUseProgram(GLuint(program));
}
