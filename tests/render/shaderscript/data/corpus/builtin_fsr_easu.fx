// An FSR upscaling pass: the effect supplies the gathers the upscaler reads.
[VERTEXFORMAT]
    XYZ TEX0
[DEFINES]
    TEXTURE Source;
    PSVECTOR SIZETEX;
    PSVECTOR SIZEDEST;
[PSFUNCTIONS]
    vec4 FSRGatherRed(vec2 p)
    {
        g = gatherRed(0,p);
        g;
    };
    vec4 FSRGatherGreen(vec2 p)
    {
        g = gatherGreen(0,p);
        g;
    };
    vec4 FSRGatherBlue(vec2 p)
    {
        g = gatherBlue(0,p);
        g;
    };
[TECHNIQUE]
[PASS0]
    [POSITION]
        oPos = iPos;
    [MAPPING0]
        oTexture0.xy = iTexture0.xy;
    [SHADER]
        c = fsrEASU(Tex0.xy);
        Out = c;
[RENDER_STATE]
    TEXTURE[0] Source
[END]
