// As quads.fx, discarded below the alpha reference ALPHA.x, carried in the third coordinate of set 0.
[VERTEXFORMAT]
    XYZ DIFFUSE TEX0
[DEFINES]
    TEXTURE Tex;
    MATRIX PROJ;
    VECTOR ALPHA;
[TECHNIQUE]
[PASS0]
    [POSITION]
        oPos = iPos *4 PROJ;
    [DIFFUSE]
        oDiffuse = iDiffuse;
    [MAPPING0]
        oTexture0.xy = iTexture0.xy;
        oTexture0.z = ALPHA.x;
        oTexture0.w = 1.0;
    [SHADER]
        t = sample(0,Tex0.xy);
        c = t * Diffuse;
        if (c.w < Tex0.z) discard;
        Out = c;
[RENDER_STATE]
    TEXTURE[0] Tex
    TextureCoordinate[0] TexCoo0
    Mip[0] Linear
[END]
