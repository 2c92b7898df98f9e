// Routines of both stages: types, in-out parameters, loops and conditions
// inside, and a routine without a result.
[VERTEXFORMAT]
    XYZ NORMAL TEX0
[DEFINES]
    MATRIX WORLD;
    MATRIX VIEWPROJ;
    VECTOR LIGHT;
    PSCONST halfGrey=0.5,0.5,0.5,1.0;
[FUNCTIONS]
    vec4 transform(vec4 p)
    {
        q = p *4 WORLD;
        q = q *4 VIEWPROJ;
        q;
    };
    float lambert(vec3 n, vec3 l)
    {
        d = n|l;
        if (d.x < 0.0)
        {
            d.x = 0.0;
        }
        d.x;
    };
    vec3 shrink(vec3 v, iofloat k)
    {
        rep(2);
            v.xyz = v.xyz * 0.5;
        endrep;
        k = v.x;
        v;
    };
    vec2 flip(iovec2 t)
    {
        t.xy = t.yx;
    };
[PSFUNCTIONS]
    vec4 shade(vec4 c, float k)
    {
        s = c * k;
        if (s.w > 1.0) { s.w = 1.0; }
        s;
    };
[TECHNIQUE]
[PASS0]
    [POSITION]
        oPos = transform(iPos);
    [DIFFUSE]
        l = LIGHT - iPos;
        n.x = lambert(iNorm.xyz, l.xyz);
        n.yzw = n.xxx;
        oDiffuse = n;
    [MAPPING0]
        t.xy = iTexture0.xy;
        t.zw = t.xy;
        k = 1.0;
        t.xyz = shrink(t.xyz, k);
        t.zw = flip(t.zw);
        oTexture0 = t;
    [SHADER]
        c = Diffuse * halfGrey;
        Out = shade(c, halfGrey.x);
[END]
