// As tnl_morph.fx plus a specular term: pow(the sum of max(R.L x COULn alpha, 0), POWER.x).
[VERTEXFORMAT]
    XYZ NORMAL TEX0 MORPH
[DEFINES]
    TEXTURE Tex;
    MATRIX WORLD;
    MATRIX VIEWPROJ;
    VECTOR LIGHT1;
    VECTOR LIGHT2;
    VECTOR LIGHT3;
    VECTOR LIGHT4;
    VECTOR LIGHT5;
    VECTOR LIGHT6;
    VECTOR LIGHT7;
    VECTOR LIGHT8;
    VECTOR COUL1;
    VECTOR COUL2;
    VECTOR COUL3;
    VECTOR COUL4;
    VECTOR COUL5;
    VECTOR COUL6;
    VECTOR COUL7;
    VECTOR COUL8;
    VECTOR AMBIENT;
    CONST zero=0.0,0.0,0.0,0.0;
    VECTOR Interpolant;
    VECTOR CAMERA;
    VECTOR POWER;
[TECHNIQUE]
[PASS0]
    [POSITION]
        dp = iPos2 - iPos;
        q = iPos + dp * Interpolant.xxxx;
        p = q *4 WORLD;
        dn.xyz = iNorm2.xyz - iNorm.xyz;
        m.xyz = iNorm.xyz + dn.xyz * Interpolant.xxx;
        n = m.xyz *3 WORLD;
        oPos = p *4 VIEWPROJ;
    [DIFFUSE]
        dp = iPos2 - iPos;
        q = iPos + dp * Interpolant.xxxx;
        p = q *4 WORLD;
        dn.xyz = iNorm2.xyz - iNorm.xyz;
        m.xyz = iNorm.xyz + dn.xyz * Interpolant.xxx;
        n = m.xyz *3 WORLD;
        c = zero;
        d = LIGHT1 - p;
        d.w = 0.0;
        l = normalize(d);
        a = l.xyz|n.xyz;
        c = c + max(COUL1 * a.xxxx, zero);
        d = LIGHT2 - p;
        d.w = 0.0;
        l = normalize(d);
        a = l.xyz|n.xyz;
        c = c + max(COUL2 * a.xxxx, zero);
        d = LIGHT3 - p;
        d.w = 0.0;
        l = normalize(d);
        a = l.xyz|n.xyz;
        c = c + max(COUL3 * a.xxxx, zero);
        d = LIGHT4 - p;
        d.w = 0.0;
        l = normalize(d);
        a = l.xyz|n.xyz;
        c = c + max(COUL4 * a.xxxx, zero);
        d = LIGHT5 - p;
        d.w = 0.0;
        l = normalize(d);
        a = l.xyz|n.xyz;
        c = c + max(COUL5 * a.xxxx, zero);
        d = LIGHT6 - p;
        d.w = 0.0;
        l = normalize(d);
        a = l.xyz|n.xyz;
        c = c + max(COUL6 * a.xxxx, zero);
        d = LIGHT7 - p;
        d.w = 0.0;
        l = normalize(d);
        a = l.xyz|n.xyz;
        c = c + max(COUL7 * a.xxxx, zero);
        d = LIGHT8 - p;
        d.w = 0.0;
        l = normalize(d);
        a = l.xyz|n.xyz;
        c = c + max(COUL8 * a.xxxx, zero);
        c = max(c, AMBIENT);
        oDiffuse = c;
    [SPECULAR]
        dp = iPos2 - iPos;
        q = iPos + dp * Interpolant.xxxx;
        p = q *4 WORLD;
        dn.xyz = iNorm2.xyz - iNorm.xyz;
        m.xyz = iNorm.xyz + dn.xyz * Interpolant.xxx;
        n = m.xyz *3 WORLD;
        e = CAMERA - p;
        e.w = 0.0;
        e = normalize(e);
        h = n*2.0 + e;
        h.w = 0.0;
        r = normalize(h);
        sp = zero;
        d = LIGHT1 - p;
        d.w = 0.0;
        l = normalize(d);
        a = r.xyz|l.xyz;
        b = a.x * COUL1.w;
        sp = sp + max(b.xxxx, zero);
        d = LIGHT2 - p;
        d.w = 0.0;
        l = normalize(d);
        a = r.xyz|l.xyz;
        b = a.x * COUL2.w;
        sp = sp + max(b.xxxx, zero);
        d = LIGHT3 - p;
        d.w = 0.0;
        l = normalize(d);
        a = r.xyz|l.xyz;
        b = a.x * COUL3.w;
        sp = sp + max(b.xxxx, zero);
        d = LIGHT4 - p;
        d.w = 0.0;
        l = normalize(d);
        a = r.xyz|l.xyz;
        b = a.x * COUL4.w;
        sp = sp + max(b.xxxx, zero);
        d = LIGHT5 - p;
        d.w = 0.0;
        l = normalize(d);
        a = r.xyz|l.xyz;
        b = a.x * COUL5.w;
        sp = sp + max(b.xxxx, zero);
        d = LIGHT6 - p;
        d.w = 0.0;
        l = normalize(d);
        a = r.xyz|l.xyz;
        b = a.x * COUL6.w;
        sp = sp + max(b.xxxx, zero);
        d = LIGHT7 - p;
        d.w = 0.0;
        l = normalize(d);
        a = r.xyz|l.xyz;
        b = a.x * COUL7.w;
        sp = sp + max(b.xxxx, zero);
        d = LIGHT8 - p;
        d.w = 0.0;
        l = normalize(d);
        a = r.xyz|l.xyz;
        b = a.x * COUL8.w;
        sp = sp + max(b.xxxx, zero);
        sq.x = pow(sp.x, POWER.x);
        sp = sq.xxxx;
        oSpecular = saturate(sp);
    [MAPPING0]
        oTexture0.xy = iTexture0.xy;
    [SHADER]
        t = sample(0,Tex0.xy);
        o.xyz = t.xyz * Diffuse.xyz + Specular.xyz;
        o.w = t.w;
        Out = o;
[RENDER_STATE]
    TEXTURE[0] Tex
    TextureCoordinate[0] TexCoo0
    Mip[0] Linear
[END]
