uniform mat4 MODEL;
const vec4 trigo_mod = vec4( 3.14159274,0.15915494,6.28318548,4.71238899 );
const vec4 trigo_cst = vec4( 0.00000000,1.57079637,1.00000000,3.14159274 );
const vec4 trigo_cst2 = vec4( 0.16666667,0.00833333,0.00019841,0.50000000 );
const vec4 trigo_cst3 = vec4( 0.33333334,0.13333334,0.05396825,0.10000000 );
const vec4 trigo_cst4 = vec4( -0.33333334,0.20000000,-0.14285715,0.25000000 );

attribute vec4 VertexPosition;
attribute vec4 VertexColor;

void main(void)
{
  vec4 r0;
  vec4 r29;
  vec4 r30;
  vec4 r31;
  
  
  r0 = VertexPosition;
  for (int a0=0;a0<2;a0++)
  {
    for (int b1=0;b1<3;b1++)
    {
      r0.xyz = r0.xyz * 0.5;
    }
  }
  gl_Position = MODEL * r0;
  gl_FrontColor = VertexColor;
}
