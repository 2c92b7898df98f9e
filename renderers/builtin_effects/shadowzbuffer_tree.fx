// Shadow-map writer of skinned objects (positions from the palette): the distance to the light x
// MULTI.x, packed into the colour
// channels; pixels where Tex alpha is below 0.1 are dropped.
[VERTEXFORMAT]
    XYZ NORMAL BLEND TEX0
[DEFINES]
    TEXTURE Tex;
    MATRIX WORLD;
    MATRIX PALETTE[192];
    MATRIX VIEWPROJ;
    VECTOR LIGHTPOS;
    VECTOR MULTI;
    VECTOR VSParams;
    PSVECTOR PSParams;
[TECHNIQUE]
    Model3
[PASS0]
    [POSITION]
        p0 = iPos *4 PALETTE[iWIndices.x];
        p1 = iPos *4 PALETTE[iWIndices.y];
        p2 = iPos *4 PALETTE[iWIndices.z];
        p3 = iPos *4 PALETTE[iWIndices.w];
        p = p0 * iWeights.x + p1 * iWeights.y + p2 * iWeights.z + p3 * iWeights.w;
        oPos = p *4 VIEWPROJ;
    [MAPPING0]
        oTexture0.xy = iTexture0.xy;
    [MAPPING1]
        p0 = iPos *4 PALETTE[iWIndices.x];
        p1 = iPos *4 PALETTE[iWIndices.y];
        p2 = iPos *4 PALETTE[iWIndices.z];
        p3 = iPos *4 PALETTE[iWIndices.w];
        p = p0 * iWeights.x + p1 * iWeights.y + p2 * iWeights.z + p3 * iWeights.w;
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
