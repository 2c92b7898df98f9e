// The stencil pass of the bump-mapped geometry: black.
[VERTEXFORMAT]
    XYZ DIFFUSE TEX0 TEX1 TEX2
[DEFINES]
    TEXTURE tex;
    TEXTURE lightmap;
    TEXTURE vectors;
    TEXTURE bump;
    MATRIX WORLD;
    MATRIX VIEWPROJ;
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
    TEXTURE[3] bump
    TextureCoordinate[0] TexCoo0
    TextureCoordinate[1] TexCoo1
    TextureCoordinate[2] TexCoo2
    TextureCoordinate[3] TexCoo0
    Mip[0] Linear
    Mip[1] Point
    Mip[2] Point
    Mip[3] Linear
[END]
