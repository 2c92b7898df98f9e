uniform vec4 P1;
uniform vec4 P2;
uniform vec4 P3;
uniform vec4 RANGE;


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
  vec4 r19;
  vec4 r20;
  vec4 r21;
  vec4 r22;
  vec4 r23;
  
  r0 = 2.0 * P1 * P2;
  r18 = r0;
  r19 = P2 * 0.5;
  r17 = 4.0 * P1 * r19;
  r0 = r18 + r17;
  r18 = r0;
  r17 = clamp( P1 * P2 , 0.0, 1.0);
  r18 = r18 + r17;
  r17 = P1 * P3;
  r0 = r18 + r17;
  r1 = vec4( 1.0 / P1.w );
  r17 = vec4( 1.0 / P2.w );
  r1 = r1 + r17;
  r2.x = clamp( dot( P1.xyz , P2.xyz ) , 0.0, 1.0 );
  r2 = r2.xxxx;
  r18.xyz = P1.xyz - vec3( 0.5, 0.5, 0.5);
  r19.xyz = P2.xyz - vec3( 0.5, 0.5, 0.5);
  r17.x = dot( r18.xyz , r19.xyz );
  r17 = 4.0 * r17.xxxx;
  r2 = r2 + r17;
  r20.xyz = P2.xyz - vec3( 0.5, 0.5, 0.5);
  r21.xyz = P3.xyz - vec3( 0.5, 0.5, 0.5);
  r17.x = dot( r20.xyz , r21.xyz );
  r17 = 4.0 * r17.xxxx;
  r2 = r2 + r17;
  r18 = r2;
  r17.x = dot( P1 , P2 );
  r17 = r17.xxxx;
  r18 = r18 + r17;
  r17.x = dot( P1.xyz , P3.xyz );
  r17 = r17.xxxx;
  r2 = r18 + r17;
  r3.w = dot( P1.xyz , P2.xyz );
  r4.xyz = P1.xyz * P2.x;
  r4.w = 1.0;
  r18 = r4;
  r17.xyz = P1.xyz * 2.0 - vec3(1.0,1.0,1.0);
  r17.w = 0.0;
  r18 = r18 + r17;
  r17.xyz = P2.xyz - vec3(0.5,0.5,0.5);
  r17.xyz = normalize( r17.xyz );
  r17.w = 0.0;
  r18 = r18 + r17;
  r17.xyz = P3.xyz - vec3(0.5,0.5,0.5);
  r17.xyz = normalize( r17.xyz );
  r17.w = 0.0;
  r4 = r18 + r17;
  r5 = P1;
  if (r5.w < RANGE.y)
  {
    r5.z = 1.0;
  }
  else
  {
    if (r5.w > RANGE.x)
    {
      r5.z = 0.0;
    }
    else
    {
      r5.z = ( RANGE.x - r5.w ) * RANGE.z;
    }
  }
  r6 = P2;
  r6.w = length( r6.xyz );
  if (r6.w < RANGE.y)
  {
    r6.z = 1.0;
  }
  else
  {
    if (r6.w > RANGE.x)
    {
      r6.z = 0.0;
    }
    else
    {
      r6.z = ( RANGE.x - r6.w ) * RANGE.z;
    }
  }
  if (P1.w < RANGE.y)
  {
    r7.z = 1.0;
  }
  else
  {
    if (P1.w > RANGE.x)
    {
      r7.z = 0.0;
    }
    else
    {
      r7.z = ( RANGE.x - P1.w ) * RANGE.z;
    }
  }
  r8 = P3;
  if (r8.w > RANGE.y)
  {
    if (r8.w > RANGE.x)
    {
      r8.w = 0.0;
    }
    else
    {
      r8.w *= ( RANGE.x - r8.w ) * RANGE.z;
    }
  }
  if (P1.x > RANGE.y)
  {
    if (P1.x > RANGE.x)
    {
      r8.x = 0.0;
    }
    else
    {
      r8.x *= ( RANGE.x - P1.x ) * RANGE.z;
    }
  }
  r18.xyz = P1.xyz;
  r18.w = 1.0;
  r17 = P2;
  r18 = r18 + r17;
  r17 = P3;
  r9 = r18 + r17;
  r18 = r9;
  r17 = fract( P1 );
  r18 = r18 + r17;
  r17 = fract( P2 );
  r18 = r18 + r17;
  r17 = fract( P3 );
  r9 = r18 + r17;
  r18.x = ( P1.x >= 0.0 ) ? P2.x : P3.x;
  r18.y = ( P1.y >= 0.0 ) ? P2.y : P3.y;
  r18.z = ( P1.z >= 0.0 ) ? P2.z : P3.z;
  r18.w = ( P1.w >= 0.0 ) ? P2.w : P3.w;
  r17 = ( P1.x >= 0.0 ) ? P2 : P3;
  r10 = r18 + r17;
  r18 = r10;
  r17 = refract( P1 , P2 , P3.x);
  r18 = r18 + r17;
  r17 =  clamp( mix( P1 , P2 , P3.x  ) , 0.0, 1.0 );
  r18 = r18 + r17;
  r17 =  clamp( mix( P1 , P2 , P3  ) , 0.0, 1.0 );
  r10 = r18 + r17;
  r18 = r10;
  r19 = P1 * 2.0;
  r20 = P2 * 3.0;
  r21 = P3 * 0.5;
  r17 =  mix( r19 , r20 , r21  );
  r18 = r18 + r17;
  r17 =  mix( P1 , P2 , P3.y  );
  r18 = r18 + r17;
  r17 = smoothstep( P1 , P2 , P3 );
  r10 = r18 + r17;
  r18.xyz = normalize( P1.xyz );
  r18.w = 0.0;
  r19 = P2 * 2.0;
  r17.xyz = normalize( r19.xyz );
  r17.w = 0.0;
  r11 = r18 + r17;
  r11.x = length( P1 );
  r11.y = length( P2.xyz );
  r11.z = P3.x*P3.x + P3.y*P3.y + P3.z*P3.z ;
  r11.w = 1.0 / length(P1.xyz);
  r12 = P1;;
  r17.xyz = cross( -P1.xyz, P2.xyz );
  r18.xyz = cross( vec3(0.0,P1.z,P1.y), P2.xyz );
  if ( length(r17.xyz) < length(r18.xyz) )
  {
    r17.xyz=r18.xyz;
  }
  r17.w = 0.0;
  r12 = r12 + r17;
  r19 = P1 * 2.0;
  r20 = P2 * 2.0;
  r17.xyz = cross( -r19.xyz, r20.xyz );
  r21.xyz = cross( vec3(0.0,r19.z,r19.y), r20.xyz );
  if ( length(r17.xyz) < length(r21.xyz) )
  {
    r17.xyz=r21.xyz;
  }
  r17.w = 0.0;
  r12 = r12 + r17;
  r18 = r12;
  r17 = reflect( P1 , P2 );
  r18 = r18 + r17;
  r17 = mod( P1 , P2 );
  r12 = r18 + r17;
  for (int a0=0;a0<2;a0++)
  {
    r18.x = r12.x;
    r17.x = float(a0);
    r12.x = r18.x + r17.x;
  }
  r13.xyz = 2.0 * (P1.xyz - vec3(0.5,0.5,0.5));
  r13.w = log2( P1.w );
  r17.x = log( P2.w );
  r13.w = r13.w + r17.x;
  r17.x = exp2( P3.w );
  r13.w = r13.w + r17.x;
  r17.x = exp( P1.w );
  r13.w = r13.w + r17.x;
  r18 = abs( P1 );
  r17 = floor( P2 );
  r18 = r18 + r17;
  r17 = fract( P3 * 0.5 )*2.0;
  r17 = vec4(1.0,1.0,1.0,1.0) - abs( r17 - vec4(1.0,1.0,1.0,1.0) );
  r18 = r18 + r17;
  r17 = sign( P1 ) * floor( abs( P1 ) );
  r18 = r18 + r17;
  r17 = floor( P2 + 0.5 );
  r14 = r18 + r17;
  r18 = r14;
  r17 = degrees( P1 );
  r18 = r18 + r17;
  r17 = radians( P2 );
  r18 = r18 + r17;
  r17 = sqrt( P3 );
  r18 = r18 + r17;
  r17 = inversesqrt( P1 );
  r14 = r18 + r17;
  r18.x = r14.x;
  r20.x = 1.0 / sqrt( P1.x );
  r18.x = r18.x + r20.x;
  r17.x = atan( P1.x , P2.x );
  r18.x = r18.x + r17.x;
  r17.x = atan( P3.x );
  r14.x = r18.x + r17.x;
  r18 = (exp( P1 ) - exp(-P1))/(exp( P1 ) + exp(-P1));
  r17 = (exp( P2 ) - exp(-P2))/2.0;
  r18 = r18 + r17;
  r17 = (exp( P3 ) + exp(-P3))/2.0;
  r15 = r18 + r17;
  r18 = r15;
  r17 = tan( P1 );
  r18 = r18 + r17;
  r17 = asin( P2 );
  r18 = r18 + r17;
  r17 = sin( P3 );
  r18 = r18 + r17;
  r17 = acos( P1 );
  r18 = r18 + r17;
  r17 = cos( P2 );
  r15 = r18 + r17;
  r17 = r0;
  r17 = r17 + r1;
  r17 = r17 + r2;
  r17 = r17 + r3;
  r17 = r17 + r4;
  r17 = r17 + r5;
  r17 = r17 + r6;
  r17 = r17 + r7;
  r17 = r17 + r8;
  r17 = r17 + r9;
  r17 = r17 + r10;
  r17 = r17 + r11;
  r17 = r17 + r12;
  r17 = r17 + r13;
  r17 = r17 + r14;
  r17 = r17 + r15;
  r16 = r17 * 0.01;
  gl_FragColor = r16;
}
