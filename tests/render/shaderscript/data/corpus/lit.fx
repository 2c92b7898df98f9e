// A lit vertex colour, a texture coordinate set, a loop and an alpha-tested discard.
[VERTEXFORMAT]
    XYZ NORMAL DIFFUSE TEX0
[DEFINES]
    MATRIX WORLD;
    MATRIX VIEWPROJ;
    VECTOR LIGHT1;
    VECTOR COUL1;
    VECTOR AMBIENT;
    CONST zero=0,0,0,0;
    TEXTURE Tex;
    PSCONST halves=0.5,0.5,0.5,1.0;
[FUNCTIONS]
    vec4 lightOf(vec3 n, vec3 l)
    {
        d = n|l;
        d;
    };
[TECHNIQUE]
[PASS0]
    [POSITION]
        p = iPos *4 WORLD;
        oPos = p *4 VIEWPROJ;
    [DIFFUSE]
        n = iNorm *3 WORLD;
        l = LIGHT1 - p;
        col = COUL1 * (n|l);
        if (col.x < 0.0) { col = zero; } else { col = col + AMBIENT; }
        oDiffuse = col;
    [MAPPING0]
        oTexture0.xy = iTexture0.xy;
    [SHADER]
        c = Diffuse*halves;
        rep(3);
          c.xyz = c.xyz*halves.xyz;
        endrep;
        if (c.w < 0.0625) discard;
        Out = c;
[RENDER_STATE]
    TEXTURE[0] Tex
    AlphaTest True
    AlphaRef 128
    AlphaFunc Greater
[END]
