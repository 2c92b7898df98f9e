// Every pixel-program sampling form: plain, signed and two-byte unpacking,
// swizzled prefix forms, the flipped secondary surfaces and the four-texel
// gathers.
[VERTEXFORMAT]
    XYZ TEX0
[DEFINES]
    TEXTURE Colour;
    TEXTURE Normals;
    PSVECTOR SIZETEX;
[TECHNIQUE]
[PASS0]
    [POSITION]
        oPos = iPos;
    [MAPPING0]
        oTexture0.xy = iTexture0.xy;
    [SHADER]
        a = sample(0,Tex0.xy);
        b = sampleLOD(1,Tex0.xy);
        c = samplehalf(1,Tex0.xy);
        d = samplehalf16(1,Tex0.xy);
        e.xyz = sample.xyz(0,Tex0.xy);
        e.w = 1.0;
        f = samplehalf.xy(1,Tex0.xy);
        g = samplesecondary(0,Tex0.xy);
        h = samplesecondaryhalf(1,Tex0.xy);
        i = samplesecondaryhalf16(1,Tex0.xy);
        r = gatherRed(0,Tex0.xy);
        t = gatherGreen(0,Tex0.xy);
        u = gatherBlue(0,Tex0.xy);
        Out = (a + b + c + d + e + f + g + h + i + r + t + u)*0.08;
[RENDER_STATE]
    TEXTURE[0] Colour
    TEXTURE[1] Normals
[END]
