// Passes without [SHADER]: the texture stages written as GLSL.
[VERTEXFORMAT]
    XYZ DIFFUSE SPECULAR TEX0 TEX1
[DEFINES]
    MATRIX MODEL;
    TEXTURE Base;
    TEXTURE Detail;
[TECHNIQUE]
[PASS0]
    [POSITION]
        oPos = iPos *4 MODEL;
    [DIFFUSE]
        oDiffuse = iDiffuse;
    [SPECULAR]
        oSpecular = iSpecular;
    [MAPPING0]
        oTexture0.xy = iTexture0.xy;
    [MAPPING1]
        oTexture1.xy = iTexture1.xy;
[RENDER_STATE]
    TEXTURE[0] Base
    TEXTURE[1] Detail
    ColorOp[0] Modulate
    ColorArg1[0] Texture
    ColorArg2[0] Diffuse
    AlphaOp[0] SelectArg1
    ColorOp[1] AddSigned2X
    ColorArg1[1] Texture
    ColorArg2[1] Current
    AlphaOp[1] Modulate
    ColorOp[2] Dot3
    ColorArg1[2] Current
    ColorArg2[2] Specular
    AlphaTest True
    AlphaRef VAR
[PASS1]
    [POSITION]
        oPos = iPos *4 MODEL;
[RENDER_STATE]
    ColorOp[0] SelectArg1
    ColorArg1[0] Specular
    AlphaOp[0] Disable
    AlphaTest True
    AlphaRef 64
    AlphaFunc Less
[PASS2]
    [POSITION]
        oPos = iPos *4 MODEL;
[END]
