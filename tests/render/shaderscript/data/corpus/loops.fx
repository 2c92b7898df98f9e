// rep/endrep nested four deep, while/endwhile, break and continue.
[VERTEXFORMAT]
    XYZ DIFFUSE
[DEFINES]
    MATRIX MODEL;
    PSCONST step=0.125,0.25,0.5,1.0;
    PSVECTOR LIMIT;
[TECHNIQUE]
[PASS0]
    [POSITION]
        p = iPos;
        rep(2);
            rep(3);
                p.xyz = p.xyz * 0.5;
            endrep;
        endrep;
        oPos = p *4 MODEL;
    [DIFFUSE]
        oDiffuse = iDiffuse;
    [SHADER]
        c = Diffuse;
        rep(2);
            rep(2);
                rep(2);
                    rep(2);
                        c.x = c.x + step.x;
                    endrep;
                endrep;
            endrep;
        endrep;
        while (c.y < LIMIT.y);
            c.y = c.y + step.y;
            if (c.y > 4.0) { break; }
        endwhile;
        rep(4);
            if (c.z > LIMIT.z) { continue; }
            c.z = c.z + step.z;
        endrep;
        Out = c;
[END]
