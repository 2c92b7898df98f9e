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
  r0 = vec4(1.0,1.0,1.0,1.0);
  gl_FragColor = r0;
}
