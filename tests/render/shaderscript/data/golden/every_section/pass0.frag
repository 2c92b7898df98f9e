uniform sampler2D Tex;
uniform sampler2D Bump;
vec4 tint = vec4 ( 0.89999998,0.80000001,0.69999999,1.00000000 );
mat4 colours = mat4 ( 1.00000000,0.00000000,0.00000000,0.00000000,0.00000000,1.00000000,0.00000000,0.00000000,0.00000000,0.00000000,1.00000000,0.00000000,0.00000000,0.00000000,0.00000000,1.00000000 );
uniform vec4 FOG;


void main(void)
{
  
  vec4 r0;
  vec4 r1;
  vec4 r2;
  vec4 r3;
  
  r0 = gl_Color * tint;
  r2 = colours * r0;
  r0 = r2;
  r3 = r0;
  r2 = gl_SecondaryColor * FOG.x;
  r0 = r3 + r2;
  r3.xy = r0.xy;
  r2.xy = gl_TexCoord[0].xy * gl_TexCoord[1].zw;
  r0.xy = r3.xy + r2.xy;
  r1 = r0;
  gl_FragColor = r1;
}
