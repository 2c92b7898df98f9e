// requests: sizedest0 sizedest1
// Two stages read through the sharpening of their samplers when the caller
// asks for it, a tiled technique's bump normals through TiledSample0, and
// two reads of one sampler in one scope.
[VERTEXFORMAT]
    XYZ TEX0
[DEFINES]
    TEXTURE Colour;
    TEXTURE Detail;
[TECHNIQUE] TILED
[PASS0]
    [POSITION]
        oPos = iPos;
    [MAPPING0]
        oTexture0.xy = iTexture0.xy;
    [SHADER]
        a = sample(0,Tex0.xy);
        b = samplehalf(0,Tex0.xy);
        d = sample(1,Tex0.xy);
        n = samplebump(Tex0.xy);
        m = samplebumpy(0,Tex0.xy,a);
        Out = a*0.25 + b*0.25 + d*0.25 + n*0.125 + m*0.125;
[RENDER_STATE]
    TEXTURE[0] Colour
    TEXTURE[1] Detail
[END]
