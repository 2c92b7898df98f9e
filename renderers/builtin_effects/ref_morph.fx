// Reflection of morph-animated objects: grey vertex colour max(1 - max(0, 0.5 n.z) - cst, 0) of the
// normal through
// VIEWPROJ; Phong read at the eye vector reflected about the normal, through LIGHT's 3x3;
// colour = (Tex x Phong + Phong) x vertex colour, alpha 0.63, alpha-blended.
[VERTEXFORMAT]
    MORPH
[DEFINES]
    TEXTURE Tex;
    TEXTURE Phong;
    MATRIX LIGHT;
    MATRIX WORLD;
    VECTOR Interpolant;
    MATRIX VIEWPROJ;
    VECTOR Camera;
    CONST cst=0.075,0.075,0.075,0.075;
    CONST one=1.0,1.0,1.0,1.0;
    PSCONST psone=1.0,1.0,1.0,0.63;
    VECTOR VSParams;
    PSVECTOR PSParams;
[TECHNIQUE]
    Model3
[PASS0]
    [POSITION]
        p = interpolate(iPos,iPos2,Interpolant,WORLD);
        oPos = p *4 VIEWPROJ;
    [DIFFUSE]
        n = normal_interpolate(iNorm,iNorm2,Interpolant,WORLD);
        v = n *3 VIEWPROJ;
        g.x = v.z * 0.5;
        g.x = max(g.x,0.0);
        g.x = 1.0 - g.x;
        g.x = g.x - cst.x;
        g.x = max(g.x,0.0);
        c = one * g.xxxx;
        oDiffuse = c;
    [MAPPING0]
        oTexture0.xy = iTexture0.xy;
    [MAPPING1]
        p = interpolate(iPos,iPos2,Interpolant,WORLD);
        n = normal_interpolate(iNorm,iNorm2,Interpolant,WORLD);
        e = p - Camera;
        e.w = 0.0;
        e = normalize(e);
        m = normalize(n);
        k.x = dot(e.xyz,m.xyz);
        k.x = k.x * 2.0;
        h = m * k.xxxx;
        r = e - h;
        r.w = 0.0;
        u = r *3 LIGHT;
        o.x = u.x * 0.5;
        o.x = 0.5 - o.x;
        o.y = u.y * 0.5;
        o.y = o.y + 0.5;
        oTexture1.xy = o.xy;
    [SHADER]
        t = sample(0,Tex0.xy);
        f = sample(1,Tex1.xy);
        o = t * f + f;
        o = o * Diffuse;
        o.w = psone.w;
        Out = o;
[RENDER_STATE]
    TEXTURE[0] Tex
    TEXTURE[1] Phong
    TextureCoordinate[0] TexCoo0
    Blend True
    SrcBlend SrcAlpha
    DstBlend InvSrcAlpha
[END]
