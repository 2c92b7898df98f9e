// An FSR sharpening pass: the effect supplies the read the sharpener makes.
[VERTEXFORMAT]
    XYZ TEX0
[DEFINES]
    TEXTURE Source;
    PSVECTOR SIZEDEST;
    PSVECTOR SHARPNESS;
[PSFUNCTIONS]
    vec4 FSRSample(vec2 p)
    {
        s = sample(0,p);
        s;
    };
[TECHNIQUE]
[PASS0]
    [POSITION]
        oPos = iPos;
    [MAPPING0]
        oTexture0.xy = iTexture0.xy;
    [SHADER]
        c = fsrRCAS(SHARPNESS.x,Tex0.xy);
        Out = c;
[RENDER_STATE]
    TEXTURE[0] Source
[END]
