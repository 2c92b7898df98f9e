// The vectors texture read at set 1 shifted by the expanded bump normal times psm.
[VERTEXFORMAT]
    XYZ DIFFUSE TEX0 TEX1
[DEFINES]
    TEXTURE Bump;
    TEXTURE Vectors;
    MATRIX PROJ;
    PSCONST psm=0.15,0.15,0.0,0.0;
[TECHNIQUE]
[PASS0]
    [POSITION]
        oPos = iPos *4 PROJ;
    [DIFFUSE]
        oDiffuse = iDiffuse;
    [MAPPING0]
        oTexture0.xy = iTexture0.xy;
    [MAPPING1]
        oTexture1.xy = iTexture1.xy;
    [SHADER]
        b = sample(0,Tex0.xy);
        n = bx2(b);
        uv.xy = Tex1.xy + n.xy*psm.xy;
        o = sample(1,uv.xy);
        o.w = Diffuse.w;
        Out = o;
[RENDER_STATE]
    TEXTURE[0] Bump
    TEXTURE[1] Vectors
    TextureCoordinate[0] TexCoo0
    TextureCoordinate[1] TexCoo1
[END]
