// Shadow-map tester: draws no colour (ZERO/ONE keeps the target); lets through the points that its one
// map shadows,
// for the stencil operations the renderer sets. Tex alpha below 0.1 drops the pixel.
[VERTEXFORMAT]
    XYZ NORMAL TEX0
[DEFINES]
    TEXTURE Shd;
    TEXTURE Tex;
    MATRIX WORLD;
    MATRIX VIEWPROJ;
    MATRIX REF;
    VECTOR LIGHTPOS;
    VECTOR MULTI;
    PSCONST psone=1.0,1.0,1.0,1.0;
    VECTOR VSParams;
    PSVECTOR PSParams;
[TECHNIQUE]
    Model3
[PASS0]
    [POSITION]
        p = iPos *4 WORLD;
        oPos = p *4 VIEWPROJ;
    [MAPPING0]
        oTexture0.xy = iTexture0.xy;
    [MAPPING1]
        p = iPos *4 WORLD;
        oTexture1 = p *4 REF;
    [MAPPING2]
        p = iPos *4 WORLD;
        dl = LIGHTPOS - p;
        dl.w = 0.0;
        dd.x = norm(dl.xyz);
        dd.x = dd.x * MULTI.x;
        dd.x = dd.x - MULTI.z;
        oTexture2 = dd.x;
    [SHADER]
        t = sample(1,Tex0.xy);
        if (t.w < 0.1) { discard; }
        sc = ProcessShadowCoord(Tex1);
        s.x = CalculateShadowMapping(sc,Tex2.x,0);
        if (s.x < 0.5) { discard; }
        Out = psone;
[RENDER_STATE]
    TEXTURE[0] Shd
    TEXTURE[1] Tex
    Mip[0] Linear
    Mag[0] Linear
    Min[0] Linear
    Mip[1] Linear
    Mag[1] Linear
    Min[1] Linear
    TextureCoordinate[0] TexCoo0
    Blend True
    SrcBlend Zero
    DstBlend One
    ZBufferWrite False
[END]
