uniform sampler2D Colour;
uniform sampler2D Detail;
uniform vec4 SIZEDESTZ;

vec4 TiledSample0(vec2 m)
{
  vec4 r0;
  
  r0 = texture2D(Colour, vec2(m.xy));
  return r0;
}



void main(void)
{
  
  vec4 r0;
  vec4 r1;
  vec4 r2;
  vec4 r3;
  vec4 r4;
  vec4 r5;
  vec4 r6;
  vec4 r7;
  vec4 r8;
  
  r0 = texture2D(Colour, vec2(gl_TexCoord[0].xy));
  r1 = texture2D(Colour, vec2(gl_TexCoord[0].xy));
  r1.xyz = 2.0 * r1.xyz - vec3(1.0,1.0,1.0);
  r2 = texture2D(Detail, vec2(gl_TexCoord[0].xy));
  vec3 a00_1,a10_1,a11_1,a01_1;
  r7.xy = ( floor(gl_TexCoord[0].xy.xy * SIZEDESTZ.xy ) )* SIZEDESTZ.zw;
  r8.xy = r7.xy+vec2(-SIZEDESTZ.z,-SIZEDESTZ.w);
  r8 = TiledSample0(r8.xy);
  r6.x = r8.a;
  r8.xy = r7.xy+vec2(0.0,-SIZEDESTZ.w);
  r8 = TiledSample0(r8.xy);
  r6.y = r8.a;
  r8.xy = r7.xy+vec2(-SIZEDESTZ.z,0.0);
  r8 = TiledSample0(r8.xy);
  r6.z = r8.a;
  r8.xy = r6.yz - r6.xx;
  r8.z = 0.05;
  a00_1.xyz = normalize( r8.xyz );
  r8.xy = r7.xy+vec2(0.0,-SIZEDESTZ.w);
  r8 = TiledSample0(r8.xy);
  r6.x = r8.a;
  r8.xy = r7.xy+vec2(SIZEDESTZ.z,-SIZEDESTZ.w);
  r8 = TiledSample0(r8.xy);
  r6.y = r8.a;
  r8.xy = r7.xy+vec2(0.0,0.0);
  r8 = TiledSample0(r8.xy);
  r6.z = r8.a;
  r8.xy = r6.yz - r6.xx;
  r8.z = 0.05;
  a10_1.xyz = normalize( r8.xyz );
  r8.xy = r7.xy+vec2(-SIZEDESTZ.z,0.0);
  r8 = TiledSample0(r8.xy);
  r6.x = r8.a;
  r8.xy = r7.xy+vec2(0.0,0.0);
  r8 = TiledSample0(r8.xy);
  r6.y = r8.a;
  r8.xy = r7.xy+vec2(-SIZEDESTZ.z,SIZEDESTZ.w);
  r8 = TiledSample0(r8.xy);
  r6.z = r8.a;
  r8.xy = r6.yz - r6.xx;
  r8.z = 0.05;
  a01_1.xyz = normalize( r8.xyz );
  r8.xy = r7.xy+vec2(0.0,0.0);
  r8 = TiledSample0(r8.xy);
  r6.x = r8.a;
  r8.xy = r7.xy+vec2(SIZEDESTZ.z,0.0);
  r8 = TiledSample0(r8.xy);
  r6.y = r8.a;
  r8.xy = r7.xy+vec2(0.0,SIZEDESTZ.w);
  r8 = TiledSample0(r8.xy);
  r6.z = r8.a;
  r8.xy = r6.yz - r6.xx;
  r8.z = 0.05;
  a11_1.xyz = normalize( r8.xyz );
  r7.xy = floor(gl_TexCoord[0].xy.xy * SIZEDESTZ.xy );
  r8.xy = gl_TexCoord[0].xy.xy * SIZEDESTZ.xy - r7.xy;
  r6.xyz = a00_1.xyz + r8.x*(a10_1.xyz - a00_1.xyz);
  r7.xyz = a01_1.xyz + r8.x*(a11_1.xyz - a01_1.xyz);
  r3.xyz = r6.xyz + r8.y*(r7.xyz - r6.xyz);
  r3.xyz *= vec3(-1.0,-1.0,0.6);
  r3.xyz = normalize( r3.xyz );
  r4.x = 0.3 * r0.r + 0.6 * r0.g + 0.1 * r0.b;
  r6.xy = gl_TexCoord[0].xy.xy + vec2(SIZEDESTZ.z,0.0);
  r6 = TiledSample0(r6.xy);
  r4.y = 0.3 * r6.r + 0.6 * r6.g + 0.1 * r6.b;
  r6.xy = gl_TexCoord[0].xy.xy + vec2(0.0,SIZEDESTZ.w);
  r6 = TiledSample0(r6.xy);
  r4.z = 0.3 * r6.r + 0.6 * r6.g + 0.1 * r6.b;
  r6.xy = r4.yz - r4.xx;
  r6.z = 0.05;
  r4.xyz = normalize( r6.xyz );
  r5 = r0 * 0.25;
  r6 = r1 * 0.25;
  r5 = r5 + r6;
  r6 = r2 * 0.25;
  r5 = r5 + r6;
  r6 = r3 * 0.125;
  r5 = r5 + r6;
  r6 = r4 * 0.125;
  r5 = r5 + r6;
  gl_FragColor = r5;
}
