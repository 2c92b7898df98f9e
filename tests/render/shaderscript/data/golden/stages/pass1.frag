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
  r1 = gl_SecondaryColor;
  r0.xyz = r1.xyz;
  r0.w = 1.0;
  if (r0.a>=0.251)
  {
    discard;
  }
  gl_FragColor = r0;
}
