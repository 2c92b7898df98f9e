vec4 gain = vec4 ( 2.00000000,2.00000000,2.00000000,1.00000000 );


void main(void)
{
  
  vec4 r0;
  vec4 r1;
  vec4 r2;
  vec4 r3;
  vec4 r4;
  
  r3 = gl_Color * gain;
  r4 = gl_Color * gain;
  r2 = r3 * r4;
  r0 = r2;
  r1 = r0;
  gl_FragColor = r1;
}
