// Dot-product bump lighting of a screen quad: 2 x pixel x k x colour x vertex colour.
[VERTEXFORMAT]
    XYZ DIFFUSE TEX0 TEX1 TEX2 TEX3
[DEFINES]
    TEXTURE Tex;
    TEXTURE Bump;
    TEXTURE Colors;
    TEXTURE Vectors;
    MATRIX PROJ;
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
    [MAPPING2]
        oTexture2.xy = iTexture2.xy;
    [MAPPING3]
        oTexture3.xy = iTexture3.xy;
    [SHADER]
        col = sample(0,Tex0.xy);
        bump = sample(1,Tex1.xy);
        dir = sample(2,Tex2.xy);
        pix = sample(3,Tex3.xy);
        n = bx2(bump);
        l = bx2(dir);
        k = n.xyz|l.xyz;
        kk = k.xxxx + k.xxxx;
        o.xyz = pix.xyz * col.xyz * Diffuse.xyz * kk.xyz;
        o.w = Diffuse.w;
        Out = o;
[RENDER_STATE]
    TEXTURE[0] Colors
    TEXTURE[1] Bump
    TEXTURE[2] Vectors
    TEXTURE[3] Tex
    TextureCoordinate[0] TexCoo0
    TextureCoordinate[1] TexCoo1
    TextureCoordinate[2] TexCoo2
    TextureCoordinate[3] TexCoo3
[END]
