// Shadow-map tester of morph-animated objects: draws no colour (ZERO/ONE keeps the target); lets
// through the points that at least one of its four maps shadows (sum of the four 0.5 or more),
// for the stencil operations the renderer sets. Tex alpha below 0.1 drops the pixel.
[VERTEXFORMAT]
    MORPH
[DEFINES]
    TEXTURE Shd1;
    TEXTURE Shd2;
    TEXTURE Shd3;
    TEXTURE Shd4;
    TEXTURE Tex;
    MATRIX WORLD;
    VECTOR Interpolant;
    MATRIX VIEWPROJ;
    MATRIX REF1;
    MATRIX REF2;
    MATRIX REF3;
    MATRIX REF4;
    VECTOR LIGHTPOS;
    VECTOR MULTI;
    PSCONST psone=1.0,1.0,1.0,1.0;
    VECTOR VSParams;
    PSVECTOR PSParams;
[TECHNIQUE]
    Model3
[PASS0]
    [POSITION]
        p = interpolate(iPos,iPos2,Interpolant,WORLD);
        oPos = p *4 VIEWPROJ;
    [MAPPING0]
        oTexture0.xy = iTexture0.xy;
    [MAPPING1]
        p = interpolate(iPos,iPos2,Interpolant,WORLD);
        oTexture1 = p *4 REF1;
    [MAPPING2]
        p = interpolate(iPos,iPos2,Interpolant,WORLD);
        oTexture2 = p *4 REF2;
    [MAPPING3]
        p = interpolate(iPos,iPos2,Interpolant,WORLD);
        oTexture3 = p *4 REF3;
    [MAPPING4]
        p = interpolate(iPos,iPos2,Interpolant,WORLD);
        oTexture4 = p *4 REF4;
    [MAPPING5]
        p = interpolate(iPos,iPos2,Interpolant,WORLD);
        dl = LIGHTPOS - p;
        dl.w = 0.0;
        dd.x = norm(dl.xyz);
        dd.x = dd.x * MULTI.x;
        dd.x = dd.x - MULTI.z;
        oTexture5 = dd.x;
    [SHADER]
        t = sample(4,Tex0.xy);
        if (t.w < 0.1) { discard; }
        sc1 = ProcessShadowCoord(Tex1);
        s.x = CalculateShadowMapping(sc1,Tex5.x,0);
        sc2 = ProcessShadowCoord(Tex2);
        s.y = CalculateShadowMapping(sc2,Tex5.x,1);
        sc3 = ProcessShadowCoord(Tex3);
        s.z = CalculateShadowMapping(sc3,Tex5.x,2);
        sc4 = ProcessShadowCoord(Tex4);
        s.w = CalculateShadowMapping(sc4,Tex5.x,3);
        u.x = s.x + s.y + s.z + s.w;
        if (u.x < 0.5) { discard; }
        Out = psone;
[RENDER_STATE]
    TEXTURE[0] Shd1
    TEXTURE[1] Shd2
    TEXTURE[2] Shd3
    TEXTURE[3] Shd4
    TEXTURE[4] Tex
    Mip[0] Linear
    Mag[0] Linear
    Min[0] Linear
    Mip[1] Linear
    Mag[1] Linear
    Min[1] Linear
    Mip[2] Linear
    Mag[2] Linear
    Min[2] Linear
    Mip[3] Linear
    Mag[3] Linear
    Min[3] Linear
    Mip[4] Linear
    Mag[4] Linear
    Min[4] Linear
    TextureCoordinate[0] TexCoo0
    Blend True
    SrcBlend Zero
    DstBlend One
    ZBufferWrite False
[END]
