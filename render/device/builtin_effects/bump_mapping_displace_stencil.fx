// The stencil pass of the displaced bump-mapped geometry: black.
[VERTEXFORMAT]
    XYZ NORMAL DIFFUSE TEX0 TEX1 TEX2 TEX3
[DEFINES]
    TEXTURE tex;
    TEXTURE lightmap;
    TEXTURE vectors;
    TEXTURE displace;
    TEXTURE bump;
    TEXTURE horizon;
    MATRIX WORLD;
    MATRIX VIEWPROJ;
    VECTOR Eye;
    PSCONST pscolor=0.0,0.0,0.0,1.0;
[TECHNIQUE]
[PASS0]
    [POSITION]
        p = iPos *4 WORLD;
        oPos = p *4 VIEWPROJ;
    [MAPPING0]
        oTexture0.xy = iTexture0.xy;
    [SHADER]
        Out = pscolor;
[RENDER_STATE]
    TEXTURE[0] tex
    TEXTURE[1] lightmap
    TEXTURE[2] vectors
    TEXTURE[3] displace
    TEXTURE[4] bump
    TEXTURE[5] horizon
    TextureCoordinate[0] TexCoo0
    TextureCoordinate[1] TexCoo1
    TextureCoordinate[2] TexCoo2
    TextureCoordinate[3] TexCoo3
    Mip[0] Linear
    Mip[1] Point
    Mip[2] Point
    Mip[3] Linear
    Blend False
[END]
