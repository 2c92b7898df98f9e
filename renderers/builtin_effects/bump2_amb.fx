// Skinned objects, ambient term: output = Tex x Ambient; depth written.
[VERTEXFORMAT]
    XYZ NORMAL BLEND TEX0
[DEFINES]
    TEXTURE Tex;
    TEXTURE Bump;
    MATRIX WORLD;
    MATRIX PALETTE[192];
    MATRIX VIEWPROJ;
    MATRIX REFLEC;
    PSVECTOR Ambient;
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
        q = p *4 REFLEC;
        oPos = q *4 VIEWPROJ;
    [MAPPING0]
        oTexture0.xy = iTexture0.xy;
    [SHADER]
        t = sample(0,frac(Tex0.xy));
        o = t * Ambient;
        o.w = t.w;
        Out = o;
[RENDER_STATE]
    TEXTURE[0] Tex
    TEXTURE[1] Bump
    Mip[0] Linear
    Mag[0] Linear
    Min[0] Linear
    Mip[1] Linear
    Mag[1] Linear
    Min[1] Linear
    TextureCoordinate[0] TexCoo0
    ZBufferWrite True
    AlphaTest True
    AlphaRef 0x0F
    AlphaFunc Greater
[END]
