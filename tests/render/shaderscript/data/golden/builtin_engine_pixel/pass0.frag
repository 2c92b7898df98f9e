uniform sampler2D ShadowMap;
uniform vec4 P0;
uniform vec4 P1;
uniform vec4 P2;
uniform vec4 P3;
uniform vec4 UV;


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
  vec4 r9;
  vec4 r10;
  vec4 r11;
  vec4 r12;
  vec4 r13;
  vec4 r14;
  vec4 r15;
  vec4 r16;
  vec4 r17;
  vec4 r18;
  
  r0.x = fract( 255.0 * UV.x );
  r0.y = floor( 255.0 * UV.x) / 255.0;
  r0.zw = vec2(0.0,0.0);
  r1.z = fract( 255.0 * UV.y );
  r1.w = floor( 255.0 * UV.y) / 255.0;
  r0.zw = r1.zw;
  r16.x = (255.0 * r0.g + r0.r)/255.0;
  r16 = r16.xxxx;
  r15.x = (255.0 * r0.a + r0.b)/255.0;
  r15 = r15.xxxx;
  r16 = r16 + r15;
  r15.x = (255.0 * r0.g + r0.r)/255.0;
  r15.x = 2.0 * r15.x - 1.0;
  r15 = r15.xxxx;
  r16 = r16 + r15;
  r15.x = (255.0 * r0.g + r0.r)/255.0;
  r15.x = 2.0 * r15.x - 1.0;
  r15.y = (255.0 * r0.a + r0.b)/255.0;
  r15.y = 2.0 * r15.y - 1.0;
  r15.zw = vec2(0.0,0.0);
  r2 = r16 + r15;
  r16.x =  0.5 * (1.0 + UV.x);
  r3.x = fract( 255.0 * r16.x );
  r3.y = floor( 255.0 * r16.x) / 255.0;
  r3.zw = vec2(0.0,0.0);
  r15.x = 0.5 + 0.5 * (UV.x);
  r15.w = 0.5 + 0.5 * (UV.y);
  r15.y = floor( 255.0 * r15.x ) / 255.0;
  r15.x = fract( 255.0 * r15.x );
  r15.z = fract( 255.0 * r15.w );
  r15.w = floor( 255.0 * r15.w ) / 255.0;
  r3 = r3 + r15;
  r15.x = 0.5 + 0.5 * (UV.z);
  r15.w = 0.5 + 0.5 * (UV.w);
  r15.y = fract( 255.0 * r15.w );
  r15.z = floor( 255.0 * r15.w ) / 255.0;
  r15.w = 1.0;
  r3 = r3 + r15;
  r16 = fract(UV.x * vec4(256.0*256.0*256.0, 256.0*256.0, 256.0, 1.0));
  r16.yzw -= r16.xyz * vec3(1.0/256.0, 1.0/256.0, 1.0/256.0);
  r17.x =  0.5 * (1.0 + UV.y);
  r15 = fract(r17.x * vec4(256.0*256.0*256.0, 256.0*256.0, 256.0, 1.0));
  r15.yzw -= r15.xyz * vec3(1.0/256.0, 1.0/256.0, 1.0/256.0);
  r4 = r16 + r15;
  r16.x = dot(r4 , vec4(1.0/(256.0*256.0*256.0), 1.0/(256.0*256.0), 1.0/256.0, 1.0));
  r16 = r16.xxxx;
  r15.x = dot(r4 , vec4(1.0/(256.0*256.0*256.0), 1.0/(256.0*256.0), 1.0/256.0, 1.0));
  r15.x = 2.0 * r15.x - 1.0;
  r15 = r15.xxxx;
  r5 = r16 + r15;
  r5.x = 0.3 * r4.r + 0.6 * r4.g + 0.1 * r4.b;
  r15.x = 0.5 - (0.5 * UV.z);
  r5.x = r5.x + r15.x;
  if (UV.y < 0.333)
  {
    r15.y = (UV.y)/0.333;
    if (UV.x < 0.333)
    {
      r15.x = (UV.x)/0.333;
      r15.z = P0.x + r15.y*(P1.x - P0.x);
      r15.w = P0.y + r15.y*(P1.y - P0.y);
      r6.x = r15.z + r15.x*(r15.w - r15.z);
    }
    if ((UV.x >= 0.333)&&(UV.x < 0.666))
    {
      r15.x = (UV.x-0.333)/0.333;
      r15.z = P0.y + r15.y*(P1.y - P0.y);
      r15.w = P0.z + r15.y*(P1.z - P0.z);
      r6.x = r15.z + r15.x*(r15.w - r15.z);
    }
    if (UV.x >= 0.666)
    {
      r15.x = (UV.x-0.666)/0.334;
      r15.z = P0.z + r15.y*(P1.z - P0.z);
      r15.w = P0.w + r15.y*(P1.w - P0.w);
      r6.x = r15.z + r15.x*(r15.w - r15.z);
    }
  }
  if ((UV.y >= 0.333)&&(UV.y < 0.666))
  {
    r15.y = (UV.y-0.333)/0.333;
    if (UV.x < 0.333)
    {
      r15.x = (UV.x)/0.333;
      r15.z = P1.x + r15.y*(P2.x - P1.x);
      r15.w = P1.y + r15.y*(P2.y - P1.y);
      r6.x = r15.z + r15.x*(r15.w - r15.z);
    }
    if ((UV.x >= 0.333)&&(UV.x < 0.666))
    {
      r15.x = (UV.x-0.333)/0.333;
      r15.z = P1.y + r15.y*(P2.y - P1.y);
      r15.w = P1.z + r15.y*(P2.z - P1.z);
      r6.x = r15.z + r15.x*(r15.w - r15.z);
    }
    if (UV.x >= 0.666)
    {
      r15.x = (UV.x-0.666)/0.334;
      r15.z = P1.z + r15.y*(P2.z - P1.z);
      r15.w = P1.w + r15.y*(P2.w - P1.w);
      r6.x = r15.z + r15.x*(r15.w - r15.z);
    }
  }
  if (UV.y >= 0.666)
  {
    r15.y = (UV.y-0.666)/0.334;
    if (UV.x < 0.333)
    {
      r15.x = (UV.x)/0.333;
      r15.z = P2.x + r15.y*(P3.x - P2.x);
      r15.w = P2.y + r15.y*(P3.y - P2.y);
      r6.x = r15.z + r15.x*(r15.w - r15.z);
    }
    if ((UV.x >= 0.333)&&(UV.x < 0.666))
    {
      r15.x = (UV.x-0.333)/0.333;
      r15.z = P2.y + r15.y*(P3.y - P2.y);
      r15.w = P2.z + r15.y*(P3.z - P2.z);
      r6.x = r15.z + r15.x*(r15.w - r15.z);
    }
    if (UV.x >= 0.666)
    {
      r15.x = (UV.x-0.666)/0.334;
      r15.z = P2.z + r15.y*(P3.z - P2.z);
      r15.w = P2.w + r15.y*(P3.w - P2.w);
      r6.x = r15.z + r15.x*(r15.w - r15.z);
    }
  }
  if (UV.y < 0.333)
  {
    r15.y = (UV.y)/0.333;
    r15.y = r15.y - UV.z*sin(r15.y * 6.2831853);
    if (UV.x < 0.333)
    {
      r15.x = (UV.x)/0.333;
      r15.x = r15.x - UV.z*sin(r15.x * 6.2831853);
      r15.z = P0.x + r15.y*(P1.x - P0.x);
      r15.w = P0.y + r15.y*(P1.y - P0.y);
      r6.y = r15.z + r15.x*(r15.w - r15.z);
    }
    if ((UV.x >= 0.333)&&(UV.x < 0.666))
    {
      r15.x = (UV.x-0.333)/0.333;
      r15.x = r15.x - UV.z*sin(r15.x * 6.2831853);
      r15.z = P0.y + r15.y*(P1.y - P0.y);
      r15.w = P0.z + r15.y*(P1.z - P0.z);
      r6.y = r15.z + r15.x*(r15.w - r15.z);
    }
    if (UV.x >= 0.666)
    {
      r15.x = (UV.x-0.666)/0.334;
      r15.x = r15.x - UV.z*sin(r15.x * 6.2831853);
      r15.z = P0.z + r15.y*(P1.z - P0.z);
      r15.w = P0.w + r15.y*(P1.w - P0.w);
      r6.y = r15.z + r15.x*(r15.w - r15.z);
    }
  }
  if ((UV.y >= 0.333)&&(UV.y < 0.666))
  {
    r15.y = (UV.y-0.333)/0.333;
    r15.y = r15.y - UV.z*sin(r15.y * 6.2831853);
    if (UV.x < 0.333)
    {
      r15.x = (UV.x)/0.333;
      r15.x = r15.x - UV.z*sin(r15.x * 6.2831853);
      r15.z = P1.x + r15.y*(P2.x - P1.x);
      r15.w = P1.y + r15.y*(P2.y - P1.y);
      r6.y = r15.z + r15.x*(r15.w - r15.z);
    }
    if ((UV.x >= 0.333)&&(UV.x < 0.666))
    {
      r15.x = (UV.x-0.333)/0.333;
      r15.x = r15.x - UV.z*sin(r15.x * 6.2831853);
      r15.z = P1.y + r15.y*(P2.y - P1.y);
      r15.w = P1.z + r15.y*(P2.z - P1.z);
      r6.y = r15.z + r15.x*(r15.w - r15.z);
    }
    if (UV.x >= 0.666)
    {
      r15.x = (UV.x-0.666)/0.334;
      r15.x = r15.x - UV.z*sin(r15.x * 6.2831853);
      r15.z = P1.z + r15.y*(P2.z - P1.z);
      r15.w = P1.w + r15.y*(P2.w - P1.w);
      r6.y = r15.z + r15.x*(r15.w - r15.z);
    }
  }
  if (UV.y >= 0.666)
  {
    r15.y = (UV.y-0.666)/0.334;
    r15.y = r15.y - UV.z*sin(r15.y * 6.2831853);
    if (UV.x < 0.333)
    {
      r15.x = (UV.x)/0.333;
      r15.x = r15.x - UV.z*sin(r15.x * 6.2831853);
      r15.z = P2.x + r15.y*(P3.x - P2.x);
      r15.w = P2.y + r15.y*(P3.y - P2.y);
      r6.y = r15.z + r15.x*(r15.w - r15.z);
    }
    if ((UV.x >= 0.333)&&(UV.x < 0.666))
    {
      r15.x = (UV.x-0.333)/0.333;
      r15.x = r15.x - UV.z*sin(r15.x * 6.2831853);
      r15.z = P2.y + r15.y*(P3.y - P2.y);
      r15.w = P2.z + r15.y*(P3.z - P2.z);
      r6.y = r15.z + r15.x*(r15.w - r15.z);
    }
    if (UV.x >= 0.666)
    {
      r15.x = (UV.x-0.666)/0.334;
      r15.x = r15.x - UV.z*sin(r15.x * 6.2831853);
      r15.z = P2.z + r15.y*(P3.z - P2.z);
      r15.w = P2.w + r15.y*(P3.w - P2.w);
      r6.y = r15.z + r15.x*(r15.w - r15.z);
    }
  }
  if (UV.y < 0.25)
  {
    if (UV.x < 0.25)
    {
      r6.z = P0.x;
    }
    if ((UV.x >= 0.25)&&(UV.x < 0.5))
    {
      r6.z = P0.y;
    }
    if ((UV.x >= 0.5)&&(UV.x < 0.75))
    {
      r6.z = P0.z;
    }
    if (UV.x >= 0.75)
    {
      r6.z = P0.w;
    }
  }
  if ((UV.y >= 0.25)&&(UV.y < 0.5))
  {
    if (UV.x < 0.25)
    {
      r6.z = P1.x;
    }
    if ((UV.x >= 0.25)&&(UV.x < 0.5))
    {
      r6.z = P1.y;
    }
    if ((UV.x >= 0.5)&&(UV.x < 0.75))
    {
      r6.z = P1.z;
    }
    if (UV.x >= 0.75)
    {
      r6.z = P1.w;
    }
  }
  if ((UV.y >= 0.5)&&(UV.y < 0.75))
  {
    if (UV.x < 0.25)
    {
      r6.z = P2.x;
    }
    if ((UV.x >= 0.25)&&(UV.x < 0.5))
    {
      r6.z = P2.y;
    }
    if ((UV.x >= 0.5)&&(UV.x < 0.75))
    {
      r6.z = P2.z;
    }
    if (UV.x >= 0.75)
    {
      r6.z = P2.w;
    }
  }
  if (UV.y >= 0.75)
  {
    if (UV.x < 0.25)
    {
      r6.z = P3.x;
    }
    if ((UV.x >= 0.25)&&(UV.x < 0.5))
    {
      r6.z = P3.y;
    }
    if ((UV.x >= 0.5)&&(UV.x < 0.75))
    {
      r6.z = P3.z;
    }
    if (UV.x >= 0.75)
    {
      r6.z = P3.w;
    }
  }
  r6.w = 0.0;
  r15.w = 1.0 / gl_TexCoord[0].w;
  r7.xy = gl_TexCoord[0].xy * r15.ww;
  r7.xy = vec2(0.5,0.5) + vec2(0.5,0.5) * r7.xy;
  r7.z = gl_TexCoord[0].w;
  r15 = texture2D(ShadowMap, vec2(gl_TexCoord[0].xy));
  r15.x = dot(r15 , vec4(1.0/(256.0*256.0*256.0), 1.0/(256.0*256.0), 1.0/256.0, 1.0));
  r15.x = ( UV.z >= r15.x ) ? 1.0 : 0.0;
  if (gl_TexCoord[0].x < 0.001)
  {
    r15.x = 0.0;
  }
  if (gl_TexCoord[0].y < 0.001)
  {
    r15.x = 0.0;
  }
  if (gl_TexCoord[0].x > 0.999)
  {
    r15.x = 0.0;
  }
  if (gl_TexCoord[0].y > 0.999)
  {
    r15.x = 0.0;
  }
  if (gl_TexCoord[0].z < 0.001)
  {
    r15.x = 0.0;
  }
  r8.x = r15.x;
  r15 = texture2D(ShadowMap, vec2(gl_TexCoord[0].xy));
  r15.x = dot(r15 , vec4(1.0/(256.0*256.0*256.0), 1.0/(256.0*256.0), 1.0/256.0, 1.0));
  r15.x = ( UV.w >= r15.x ) ? 0.0 : 1.0;
  if (gl_TexCoord[0].x < 0.001)
  {
    r15.x = 1.0;
  }
  if (gl_TexCoord[0].y < 0.001)
  {
    r15.x = 1.0;
  }
  if (gl_TexCoord[0].x > 0.999)
  {
    r15.x = 1.0;
  }
  if (gl_TexCoord[0].y > 0.999)
  {
    r15.x = 1.0;
  }
  if (gl_TexCoord[0].z < 0.001)
  {
    r15.x = 1.0;
  }
  r8.y = r15.x;
  if (gl_TexCoord[0].x < 0.001)
  {
    r8.z = 1.0;
  }
  if (gl_TexCoord[0].y < 0.001)
  {
    r8.z = 1.0;
  }
  if (gl_TexCoord[0].x > 0.999)
  {
    r8.z = 1.0;
  }
  if (gl_TexCoord[0].y > 0.999)
  {
    r8.z = 1.0;
  }
  if (gl_TexCoord[0].z < 0.001)
  {
    r8.z = 1.0;
  }
  if (gl_TexCoord[0].x < 0.001)
  {
    r8.w = 0.0;
  }
  if (gl_TexCoord[0].y < 0.001)
  {
    r8.w = 0.0;
  }
  if (gl_TexCoord[0].x > 0.999)
  {
    r8.w = 0.0;
  }
  if (gl_TexCoord[0].y > 0.999)
  {
    r8.w = 0.0;
  }
  if (gl_TexCoord[0].z < 0.001)
  {
    r8.w = 0.0;
  }
  r9.w = 1.0;
  if (gl_TexCoord[0].x < 0.001)
  {
    r9.w = 0.0;
  }
  if (gl_TexCoord[0].y < 0.001)
  {
    r9.w = 0.0;
  }
  if (gl_TexCoord[0].x > 0.999)
  {
    r9.w = 0.0;
  }
  if (gl_TexCoord[0].y > 0.999)
  {
    r9.w = 0.0;
  }
  if (gl_TexCoord[0].z < 0.001)
  {
    r9.w = 0.0;
  }
  r10.xy = vec2(0.5,0.5) + vec2(0.5,0.5) * gl_TexCoord[0].xy;
  r10.zw = vec2(1.0,1.0);
  r17 = P2 * 2.0;
  r16 = clamp( P0 , P1 , r17 );
  r15 = clamp( r15 , 0.0001, 0.9999 );
  r16 = r16 + r15;
  r15 = clamp( P3, 0.0, 1.0 );
  r16 = r16 + r15;
  r18 = P0 * 2.0;
  r15 = clamp( r18, 0.0, 1.0 );
  r11 = r16 + r15;
  r16 = r11;
  r15 = max( P0 , P1 );
  r16 = r16 + r15;
  r17 = P0 * 2.0;
  r18 = P1 * 3.0;
  r15 = min( r17 , r18 );
  r16 = r16 + r15;
  r15 = pow( abs(P2) , P3 );
  r11 = r16 + r15;
  r12.x = -dot( P0 , P1 );
  r15 = P0 * 2.0;
  r16 = P1 * 2.0;
  r15.x = dot( r15 , r16 );
  r12.y = r15.x;
  r12.z = pow( P2.z , 2.0 );
  r12.w = pow( P2.w , 2.0 );
  r13.x = ( P0.x >= P1.x ) ? 1.0 : 0.0;
  r13.y = ( P0.y >= P1.y ) ? 1.0 : 0.0;
  r13.z = ( P0.z >= P1.z ) ? 1.0 : 0.0;
  r13.w = ( P0.w >= P1.w ) ? 1.0 : 0.0;
  r15 = P0 * 2.0;
  r16 = P1 * 3.0;
  r15.x = ( r15.x < r16.x ) ? 1.0 : 0.0;
  r15.y = ( r15.y < r16.y ) ? 1.0 : 0.0;
  r15.z = ( r15.z < r16.z ) ? 1.0 : 0.0;
  r15.w = ( r15.w < r16.w ) ? 1.0 : 0.0;
  r13 = r13 + r15;
  r13.x = ( P0.x >= P1.x ) ? 1.0 : 0.0;
  r15 = r0;
  r15 = r15 + r2;
  r15 = r15 + r3;
  r15 = r15 + r4;
  r15 = r15 + r5;
  r15 = r15 + r6;
  r15 = r15 + r7;
  r15 = r15 + r8;
  r15 = r15 + r9;
  r15 = r15 + r10;
  r15 = r15 + r11;
  r15 = r15 + r12;
  r15 = r15 + r13;
  r14 = r15 * 0.05;
  gl_FragColor = r14;
}
