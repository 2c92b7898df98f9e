// Shadow-map writer: the distance to the light x MULTI.x, packed into the colour
// channels; pixels where Tex alpha is below 0.1 are dropped.
[VERTEXFORMAT]
    XYZ NORMAL TEX0
[DEFINES]
    TEXTURE Tex;
    MATRIX WORLD;
    MATRIX VIEWPROJ;
    VECTOR LIGHTPOS;
    VECTOR MULTI;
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
        dl = LIGHTPOS - p;
        dl.w = 0.0;
        dd.x = norm(dl.xyz);
        dd.x = dd.x * MULTI.x;
        oTexture1 = dd.x;
    [SHADER]
        t = sample(0,Tex0.xy);
        if (t.w < 0.1) { discard; }
        o = ValueToRGB(Tex1.x);
        Out = o;
[RENDER_STATE]
    TEXTURE[0] Tex
    Mip[0] Linear
    Mag[0] Linear
    Min[0] Linear
    TextureCoordinate[0] TexCoo0
    Blend False
    ZBuffer True
    ZBufferWrite True
[END]
