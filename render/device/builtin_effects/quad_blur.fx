// One texture read at four coordinate sets, the sum times the vertex colour, alpha 1.
[VERTEXFORMAT]
    XYZ DIFFUSE TEX0 TEX1 TEX2 TEX3
[DEFINES]
    TEXTURE Tex;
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
        a = sample(0,Tex0.xy);
        b = sample(0,Tex1.xy);
        c = sample(0,Tex2.xy);
        d = sample(0,Tex3.xy);
        s = a + b + c + d;
        o.xyz = s.xyz * Diffuse.xyz;
        o.w = 1.0;
        Out = o;
[RENDER_STATE]
    TEXTURE[0] Tex
    TextureCoordinate[0] TexCoo0
[END]
