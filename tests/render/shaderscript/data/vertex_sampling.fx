// The vertex-program reads: plain, signed and two-byte unpacking, the
// flipped secondary surface and the offset reads.
[VERTEXFORMAT]
    XYZ TEX0
[DEFINES]
    TEXTUREVS Heights;
    VECTOR SCALE;
[TECHNIQUE]
[PASS0]
    [POSITION]
        h = sampleVS(0,iTexture0.xy);
        s = samplesecondaryVS(0,iTexture0.xy);
        k = sampleVShalf(0,iTexture0.xy);
        j = sampleVShalf16(0,iTexture0.xy);
        q = sampleVShalf.xy(0,iTexture0.xy);
        u = samplesecondaryVShalf(0,iTexture0.xy);
        w = samplesecondaryVShalf16(0,iTexture0.xy);
        o = sampleVSOffset(0,iTexture0.xy,SCALE.xy);
        v = sampleVSOffsetClamp(0,iTexture0.xy,SCALE.xy);
        oPos = iPos + (h + s + k + j + q + u + w + o + v)*0.001;
    [MAPPING0]
        oTexture0.xy = iTexture0.xy;
    [SHADER]
        Out = Diffuse;
[RENDER_STATE]
    TEXTUREVS[0] Heights
[END]
