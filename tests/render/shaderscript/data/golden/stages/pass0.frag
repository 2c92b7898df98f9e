uniform sampler2D Base;
uniform sampler2D Detail;
uniform vec4 REFALPHA;


void main(void)
{
  
  vec4 r0;
  vec4 r1;
  vec4 r2;
  vec4 r3;
  vec4 r4;
  r1 = texture2D(Base, gl_TexCoord[0].xy);
  r2 = gl_Color;
  r0.xyz = r1.xyz * r2.xyz;
  r0.w = r1.w;
  r1 = texture2D(Detail, gl_TexCoord[1].xy);
  r2 = r0;
  r3 = r1 - vec4(0.5,0.5,0.5,0.0);
  r4 = r2 - vec4(0.5,0.5,0.5,0.0);
  r0.xyz = 2.0 * (r3.xyz + r4.xyz);
  r0.w = r1.w * r2.w;
  r2 = gl_SecondaryColor;
  r1 = r0;
  r3 = r1 - vec4(0.5,0.5,0.5,0.0);
  r4 = r2 - vec4(0.5,0.5,0.5,0.0);
  r0.x = 2.0 * dot(r3.xyz,r4.xyz);
  r0.xyz = r0.xxx;
  if (r0.a<REFALPHA.x)
  {
    discard;
  }
  gl_FragColor = r0;
}
