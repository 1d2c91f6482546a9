// Tables and constants of exp_rn and cos_rn.  Generated; do not edit.
//     /usr/bin/python3 src/core/make_exp_cos_tables.py > src/core/exp_cos_tables.h
// A double-double {hi, lo} stands for hi + lo with hi = RN(v) and
// lo = RN(v - hi), so |lo| <= ulp(hi)/2 and |hi + lo - v| <= 2^-106 |v|.
#ifndef VELTRANE_EXP_COS_TABLES_H
#define VELTRANE_EXP_COS_TABLES_H

namespace veltrane {
namespace exp_cos_tables {

struct DD {
    double hi, lo;
};

// 64/ln2 rounded to nearest, picks k: 92.33248261689366, bits 0x40571547652B82FE.
constexpr double kInvLn2x64 = 0x1.71547652b82fep+6;
// ln2/64 at 42 bits, so k*kLn2x64Hi is exact for |k| < 2^11: 0.010830424696248286, bits 0x3F862E42FEFA3800.
constexpr double kLn2x64Hi = 0x1.62e42fefa3800p-7;
// ln2/64 - kLn2x64Hi at 42 bits, k*kLn2x64Mid exact too: 8.590504716732035e-16, bits 0x3CCEF35793C76800.
constexpr double kLn2x64Mid = 0x1.ef35793c76800p-51;
// ln2/64 - kLn2x64Hi - kLn2x64Mid rounded; the three sum to ln2/64 within 2^-140: -2.0507341277789462e-29, bits 0xB9F9FF0342542FC3.
constexpr double kLn2x64Lo = -0x1.9ff0342542fc3p-96;

// 2^(j/64) for j = 0..63.
constexpr DD kExp2[64] = {
    {0x1.0000000000000p+0, 0x0p+0},  // 0
    {0x1.02c9a3e778061p+0, -0x1.19083535b085dp-56},  // 1
    {0x1.059b0d3158574p+0, 0x1.d73e2a475b465p-55},  // 2
    {0x1.0874518759bc8p+0, 0x1.186be4bb284ffp-57},  // 3
    {0x1.0b5586cf9890fp+0, 0x1.8a62e4adc610bp-54},  // 4
    {0x1.0e3ec32d3d1a2p+0, 0x1.03a1727c57b53p-59},  // 5
    {0x1.11301d0125b51p+0, -0x1.6c51039449b3ap-54},  // 6
    {0x1.1429aaea92de0p+0, -0x1.32fbf9af1369ep-54},  // 7
    {0x1.172b83c7d517bp+0, -0x1.19041b9d78a76p-55},  // 8
    {0x1.1a35beb6fcb75p+0, 0x1.e5b4c7b4968e4p-55},  // 9
    {0x1.1d4873168b9aap+0, 0x1.e016e00a2643cp-54},  // 10
    {0x1.2063b88628cd6p+0, 0x1.dc775814a8495p-55},  // 11
    {0x1.2387a6e756238p+0, 0x1.9b07eb6c70573p-54},  // 12
    {0x1.26b4565e27cddp+0, 0x1.2bd339940e9d9p-55},  // 13
    {0x1.29e9df51fdee1p+0, 0x1.612e8afad1255p-55},  // 14
    {0x1.2d285a6e4030bp+0, 0x1.0024754db41d5p-54},  // 15
    {0x1.306fe0a31b715p+0, 0x1.6f46ad23182e4p-55},  // 16
    {0x1.33c08b26416ffp+0, 0x1.32721843659a6p-54},  // 17
    {0x1.371a7373aa9cbp+0, -0x1.63aeabf42eae2p-54},  // 18
    {0x1.3a7db34e59ff7p+0, -0x1.5e436d661f5e3p-56},  // 19
    {0x1.3dea64c123422p+0, 0x1.ada0911f09ebcp-55},  // 20
    {0x1.4160a21f72e2ap+0, -0x1.ef3691c309278p-58},  // 21
    {0x1.44e086061892dp+0, 0x1.89b7a04ef80d0p-59},  // 22
    {0x1.486a2b5c13cd0p+0, 0x1.3c1a3b69062f0p-56},  // 23
    {0x1.4bfdad5362a27p+0, 0x1.d4397afec42e2p-56},  // 24
    {0x1.4f9b2769d2ca7p+0, -0x1.4b309d25957e3p-54},  // 25
    {0x1.5342b569d4f82p+0, -0x1.07abe1db13cadp-55},  // 26
    {0x1.56f4736b527dap+0, 0x1.9bb2c011d93adp-54},  // 27
    {0x1.5ab07dd485429p+0, 0x1.6324c054647adp-54},  // 28
    {0x1.5e76f15ad2148p+0, 0x1.ba6f93080e65ep-54},  // 29
    {0x1.6247eb03a5585p+0, -0x1.383c17e40b497p-54},  // 30
    {0x1.6623882552225p+0, -0x1.bb60987591c34p-54},  // 31
    {0x1.6a09e667f3bcdp+0, -0x1.bdd3413b26456p-54},  // 32
    {0x1.6dfb23c651a2fp+0, -0x1.bbe3a683c88abp-57},  // 33
    {0x1.71f75e8ec5f74p+0, -0x1.16e4786887a99p-55},  // 34
    {0x1.75feb564267c9p+0, -0x1.0245957316dd3p-54},  // 35
    {0x1.7a11473eb0187p+0, -0x1.41577ee04992fp-55},  // 36
    {0x1.7e2f336cf4e62p+0, 0x1.05d02ba15797ep-56},  // 37
    {0x1.82589994cce13p+0, -0x1.d4c1dd41532d8p-54},  // 38
    {0x1.868d99b4492edp+0, -0x1.fc6f89bd4f6bap-54},  // 39
    {0x1.8ace5422aa0dbp+0, 0x1.6e9f156864b27p-54},  // 40
    {0x1.8f1ae99157736p+0, 0x1.5cc13a2e3976cp-55},  // 41
    {0x1.93737b0cdc5e5p+0, -0x1.75fc781b57ebcp-57},  // 42
    {0x1.97d829fde4e50p+0, -0x1.d185b7c1b85d1p-54},  // 43
    {0x1.9c49182a3f090p+0, 0x1.c7c46b071f2bep-56},  // 44
    {0x1.a0c667b5de565p+0, -0x1.359495d1cd533p-54},  // 45
    {0x1.a5503b23e255dp+0, -0x1.d2f6edb8d41e1p-54},  // 46
    {0x1.a9e6b5579fdbfp+0, 0x1.0fac90ef7fd31p-54},  // 47
    {0x1.ae89f995ad3adp+0, 0x1.7a1cd345dcc81p-54},  // 48
    {0x1.b33a2b84f15fbp+0, -0x1.2805e3084d708p-57},  // 49
    {0x1.b7f76f2fb5e47p+0, -0x1.5584f7e54ac3bp-56},  // 50
    {0x1.bcc1e904bc1d2p+0, 0x1.23dd07a2d9e84p-55},  // 51
    {0x1.c199bdd85529cp+0, 0x1.11065895048ddp-55},  // 52
    {0x1.c67f12e57d14bp+0, 0x1.2884dff483cadp-54},  // 53
    {0x1.cb720dcef9069p+0, 0x1.503cbd1e949dbp-56},  // 54
    {0x1.d072d4a07897cp+0, -0x1.cbc3743797a9cp-54},  // 55
    {0x1.d5818dcfba487p+0, 0x1.2ed02d75b3707p-55},  // 56
    {0x1.da9e603db3285p+0, 0x1.c2300696db532p-54},  // 57
    {0x1.dfc97337b9b5fp+0, -0x1.1a5cd4f184b5cp-54},  // 58
    {0x1.e502ee78b3ff6p+0, 0x1.39e8980a9cc8fp-55},  // 59
    {0x1.ea4afa2a490dap+0, -0x1.e9c23179c2893p-54},  // 60
    {0x1.efa1bee615a27p+0, 0x1.dc7f486a4b6b0p-54},  // 61
    {0x1.f50765b6e4540p+0, 0x1.9d3e12dd8a18bp-54},  // 62
    {0x1.fa7c1819e90d8p+0, 0x1.74853f3a5931ep-55},  // 63
};

// 1/3!: hi 0.16666666666666666 (0x3FC5555555555555), lo 9.25185853854297e-18 (0x3C65555555555555).
constexpr DD kExpC3 = {0x1.5555555555555p-3, 0x1.5555555555555p-57};
// 1/4!: hi 0.041666666666666664 (0x3FA5555555555555), lo 2.3129646346357427e-18 (0x3C45555555555555).
constexpr DD kExpC4 = {0x1.5555555555555p-5, 0x1.5555555555555p-59};
// 1/5!: hi 0.008333333333333333 (0x3F81111111111111), lo 1.1564823173178714e-19 (0x3C01111111111111).
constexpr DD kExpC5 = {0x1.1111111111111p-7, 0x1.1111111111111p-63};
// 1/6!: hi 0.001388888888888889 (0x3F56C16C16C16C17), lo -5.300543954373577e-20 (0xBBEF49F49F49F49F).
constexpr DD kExpC6 = {0x1.6c16c16c16c17p-10, -0x1.f49f49f49f49fp-65};
// 1/7! rounded: 0.0001984126984126984, bits 0x3F2A01A01A01A01A.
constexpr double kExpC7 = 0x1.a01a01a01a01ap-13;
// 1/8! rounded: 2.48015873015873e-05, bits 0x3EFA01A01A01A01A.
constexpr double kExpC8 = 0x1.a01a01a01a01ap-16;
// 1/9! rounded: 2.7557319223985893e-06, bits 0x3EC71DE3A556C734.
constexpr double kExpC9 = 0x1.71de3a556c734p-19;
// 1/10! rounded: 2.755731922398589e-07, bits 0x3E927E4FB7789F5C.
constexpr double kExpC10 = 0x1.27e4fb7789f5cp-22;
// 1/11! rounded: 2.505210838544172e-08, bits 0x3E5AE64567F544E4.
constexpr double kExpC11 = 0x1.ae64567f544e4p-26;

// pi rounded to nearest: 3.141592653589793, bits 0x400921FB54442D18.
constexpr double kPiHi = 0x1.921fb54442d18p+1;
// pi - kPiHi rounded: 1.2246467991473532e-16, bits 0x3CA1A62633145C07.
constexpr double kPiMid = 0x1.1a62633145c07p-53;
// pi - kPiHi - kPiMid rounded; the three sum to pi within 2^-158: -2.9947698097183397e-33, bits 0xB92F1976B7ED8FBC.
constexpr double kPiLo = -0x1.f1976b7ed8fbcp-109;

// cos(j/64) for j = 0..101.
constexpr DD kCos[102] = {
    {0x1.0000000000000p+0, 0x0p+0},  // 0
    {0x1.fff000155549fp-1, 0x1.28a28a03a5ef3p-55},  // 1
    {0x1.ffc00155527d3p-1, -0x1.3b54492d89b5bp-55},  // 2
    {0x1.ff7006bfdf99fp-1, -0x1.8b3b560648d5fp-56},  // 3
    {0x1.ff0015549f4d3p-1, 0x1.328387b99426fp-55},  // 4
    {0x1.fe7034129ef6fp-1, -0x1.cbf4337c96f97p-57},  // 5
    {0x1.fdc06bf7e6b9bp-1, 0x1.31902b535f8dbp-55},  // 6
    {0x1.fcf0c800e99b1p-1, 0x1.ea3d786d186acp-57},  // 7
    {0x1.fc015527d5bd3p-1, 0x1.b68f35094efb8p-55},  // 8
    {0x1.faf22263c4bd3p-1, -0x1.52ace133a2769p-58},  // 9
    {0x1.f9c340a7cc428p-1, 0x1.c5b6b063b7462p-55},  // 10
    {0x1.f874c2e1eecf6p-1, -0x1.c6514e1332b16p-55},  // 11
    {0x1.f706bdf9ece1cp-1, -0x1.698c80c36dcb4p-55},  // 12
    {0x1.f57948cff6797p-1, 0x1.e3a0d3e03b1d4p-57},  // 13
    {0x1.f3cc7c3b3d16ep-1, -0x1.21a3ad28a3494p-57},  // 14
    {0x1.f20073086649fp-1, 0x1.b940416c1984bp-56},  // 15
    {0x1.f01549f7deea1p-1, 0x1.d3c1e99e5cafdp-55},  // 16
    {0x1.ee0b1fbc0f11cp-1, -0x1.bfd2380bbc3b1p-59},  // 17
    {0x1.ebe214f76efa8p-1, -0x1.02f9f12ba543ep-55},  // 18
    {0x1.e99a4c3a7cd83p-1, -0x1.2264b1bc53ce8p-55},  // 19
    {0x1.e733ea0193d40p-1, -0x1.6428b3546ce13p-55},  // 20
    {0x1.e4af14b2a449cp-1, -0x1.68ca02e8a6833p-55},  // 21
    {0x1.e20bf49acd6c1p-1, -0x1.660aec7ef636bp-58},  // 22
    {0x1.df4ab3ebd875ep-1, -0x1.e2d8a7e6736c4p-55},  // 23
    {0x1.dc6b7eb995912p-1, 0x1.4b364776dcd35p-58},  // 24
    {0x1.d96e82f71a9dcp-1, 0x1.ff61bd5d2039dp-55},  // 25
    {0x1.d653f073e4040p-1, -0x1.76236434bec37p-55},  // 26
    {0x1.d31bf8d8d7c06p-1, 0x1.e60dd3089cbddp-56},  // 27
    {0x1.cfc6cfa52ad9fp-1, 0x1.8b5b5508f2a0dp-55},  // 28
    {0x1.cc54aa2b2972ep-1, 0x1.4ee162ba83a98p-57},  // 29
    {0x1.c8c5bf8ce1a84p-1, 0x1.ab3d1a1590123p-56},  // 30
    {0x1.c51a48b8b175ep-1, -0x1.1bbb43b9aa880p-57},  // 31
    {0x1.c1528065b7d50p-1, -0x1.892111312e828p-55},  // 32
    {0x1.bd6ea310294f5p-1, 0x1.31bbcc88c109dp-56},  // 33
    {0x1.b96eeef58840ep-1, 0x1.45a3cc78fade0p-58},  // 34
    {0x1.b553a410c104ep-1, 0x1.8ff7947027a15p-58},  // 35
    {0x1.b11d04162a4c6p-1, 0x1.1dd561efbc0c2p-56},  // 36
    {0x1.accb526f69de5p-1, 0x1.8fb6a8dd6b6ccp-55},  // 37
    {0x1.a85ed4373e02dp-1, 0x1.9be06385ec792p-57},  // 38
    {0x1.a3d7d0352bdcfp-1, -0x1.68dbaeca19669p-55},  // 39
    {0x1.9f368ed912f85p-1, -0x1.1d200c5791606p-55},  // 40
    {0x1.9a7b5a36a6514p-1, 0x1.722cfcc9fa7a9p-55},  // 41
    {0x1.95a67e00cb1fdp-1, -0x1.0befda21f862dp-55},  // 42
    {0x1.90b84784ddaf7p-1, -0x1.0feb10ab93b87p-56},  // 43
    {0x1.8bb105a5dc900p-1, 0x1.863e03e9474c1p-55},  // 44
    {0x1.869108d77a6c6p-1, 0x1.338ffe2bfe9ddp-56},  // 45
    {0x1.8158a31916d5dp-1, -0x1.de8b90b8228dep-57},  // 46
    {0x1.7c0827f09e54fp-1, -0x1.c73d6d72aee68p-57},  // 47
    {0x1.769fec655211fp-1, -0x1.827d5cf8c68c5p-57},  // 48
    {0x1.712046fa77678p-1, 0x1.425b0a5029c81p-55},  // 49
    {0x1.6b898fa9efb5dp-1, 0x1.15ac786ccf4b2p-56},  // 50
    {0x1.65dc1fdeb8cbap-1, -0x1.97c1b47337c77p-58},  // 51
    {0x1.6018526f563dfp-1, 0x1.46ca5e0e432d0p-55},  // 52
    {0x1.5a3e839824077p-1, 0x1.428aa2759be62p-55},  // 53
    {0x1.544f10f592ca5p-1, -0x1.e7ae8e6c7a62fp-55},  // 54
    {0x1.4e4a597e4e10ep-1, 0x1.ccd992849f6c8p-56},  // 55
    {0x1.4830bd7d4ceb3p-1, 0x1.df77ff20d5448p-55},  // 56
    {0x1.42029e8bcd474p-1, 0x1.995705e2a2526p-55},  // 57
    {0x1.3bc05f8b3a656p-1, 0x1.dab7124aa8c6dp-55},  // 58
    {0x1.356a649efec9dp-1, -0x1.500caf33eb802p-60},  // 59
    {0x1.2f011326420e4p-1, 0x1.8e30efe9e96c2p-56},  // 60
    {0x1.2884d1b592f81p-1, -0x1.099bbe3a4f76bp-55},  // 61
    {0x1.21f608107e37ap-1, -0x1.0a3f22ad63580p-55},  // 62
    {0x1.1b551f2312386p-1, 0x1.a85cdf15867a6p-55},  // 63
    {0x1.14a280fb5068cp-1, -0x1.b71edcc9344bcp-55},  // 64
    {0x1.0dde98c28c628p-1, -0x1.b0e8e5bebb55bp-55},  // 65
    {0x1.0709d2b6b95eep-1, -0x1.71cc4ee678c32p-55},  // 66
    {0x1.00249c23a6603p-1, -0x1.9b0cfbef87821p-57},  // 67
    {0x1.f25ec6b852fc2p-2, 0x1.445cbca9a80a8p-56},  // 68
    {0x1.e4552f6675828p-2, -0x1.027885c508dc9p-56},  // 69
    {0x1.d62d52e9fdfa9p-2, 0x1.f6eae4ae67d35p-58},  // 70
    {0x1.c7e813bf862f7p-2, 0x1.909f60366377fp-56},  // 71
    {0x1.b9865639d0596p-2, -0x1.931bd06786cb9p-56},  // 72
    {0x1.ab09007382047p-2, 0x1.14a41d3d11354p-57},  // 73
    {0x1.9c70fa40c279dp-2, -0x1.6346cef9b5fa7p-58},  // 74
    {0x1.8dbf2d20bd903p-2, 0x1.0ce77f57be8cbp-56},  // 75
    {0x1.7ef4842f0bccdp-2, 0x1.83529407722f1p-56},  // 76
    {0x1.7011ec1500bd6p-2, 0x1.21c45557ddc22p-56},  // 77
    {0x1.611852fae0769p-2, -0x1.71272938d7ae8p-57},  // 78
    {0x1.5208a878fd239p-2, 0x1.c83eff91c5e12p-58},  // 79
    {0x1.42e3dd88bd952p-2, -0x1.353a9f74bf255p-57},  // 80
    {0x1.33aae4758dbefp-2, -0x1.d058881847909p-57},  // 81
    {0x1.245eb0cdba154p-2, -0x1.c4555428fdfb4p-57},  // 82
    {0x1.1500375336bc5p-2, 0x1.9a39da062c982p-57},  // 83
    {0x1.05906dec537dap-2, 0x1.12c3f77448473p-61},  // 84
    {0x1.ec209728baee8p-3, -0x1.c4601d778aa03p-58},  // 85
    {0x1.cd0190985ef77p-3, -0x1.11be2ffbeed45p-58},  // 86
    {0x1.adc5ba1564320p-3, -0x1.6c8ed88c3e7a8p-60},  // 87
    {0x1.8e6f075a987d6p-3, 0x1.a57e7fd1918d8p-62},  // 88
    {0x1.6eff6dd08af8dp-3, -0x1.1bb80ce3b15c7p-57},  // 89
    {0x1.4f78e46e35a46p-3, -0x1.82bbe6c49f2b0p-59},  // 90
    {0x1.2fdd63998e1b6p-3, 0x1.09edc7d2bed7dp-58},  // 91
    {0x1.102ee507ff5f0p-3, -0x1.77ec7eee89a9bp-57},  // 92
    {0x1.e0dec73d9d533p-4, 0x1.698b2d527d376p-59},  // 93
    {0x1.a141b6a6da89dp-4, 0x1.dd0de04944ab6p-58},  // 94
    {0x1.618a921772ba3p-4, -0x1.2e89936f086fap-58},  // 95
    {0x1.21bd54fc5f9a7p-4, 0x1.0fcb936b1ce7ep-58},  // 96
    {0x1.c3bbf8484388ap-5, -0x1.52bb3d8120de5p-59},  // 97
    {0x1.43e10afde8436p-5, -0x1.fc499d21a9320p-60},  // 98
    {0x1.87e3bf7bb4f99p-6, 0x1.4aa5c3ca7c944p-61},  // 99
    {0x1.0fd9d5c093df5p-7, -0x1.50076d7383a18p-64},  // 100
    {-0x1.e049a1f9ed9acp-8, 0x1.3baca337c3df0p-63},  // 101
};

// sin(j/64) for j = 0..101.
constexpr DD kSin[102] = {
    {0x0p+0, 0x0p+0},  // 0
    {0x1.fffaaaaeeeed5p-7, -0x1.2ab639a9f0776p-63},  // 1
    {0x1.ffeaaaeeee86fp-6, -0x1.cd406fb224ae2p-60},  // 2
    {0x1.7fdc01032fba9p-5, -0x1.599bdf46e997ap-59},  // 3
    {0x1.ffaaaeeed4edbp-5, -0x1.2d16d32684b69p-59},  // 4
    {0x1.3facb12d1755bp-4, -0x1.921915299468bp-58},  // 5
    {0x1.7f701032550e4p-4, 0x1.afc2d1800501ap-60},  // 6
    {0x1.bf1b78568391dp-4, 0x1.e91841dea4cc8p-58},  // 7
    {0x1.feaaeee86ee36p-4, -0x1.afcb2bcc6f03bp-59},  // 8
    {0x1.1f0d3d7afceafp-3, -0x1.6ef95099769a5p-57},  // 9
    {0x1.3eb312c5d66cbp-3, 0x1.47d666b66cb91p-57},  // 10
    {0x1.5e44fcfa126f3p-3, -0x1.6f443063f89b6p-57},  // 11
    {0x1.7dc102fbaf2b5p-3, 0x1.5ab50e23c97c3p-59},  // 12
    {0x1.9d252d0cec312p-3, 0x1.9c43d80b1137dp-58},  // 13
    {0x1.bc6f84edc6199p-3, 0x1.9c1a56a7b0cabp-57},  // 14
    {0x1.db9e15fb5a5d0p-3, -0x1.32e20d6cc6fc2p-57},  // 15
    {0x1.faaeed4f31577p-3, -0x1.15d88508e32b8p-57},  // 16
    {0x1.0cd00cef36436p-2, -0x1.9fb0a0c93e2b4p-56},  // 17
    {0x1.1c37d64c6b876p-2, 0x1.46076fe0dcff4p-56},  // 18
    {0x1.2b8ddc43eb49fp-2, 0x1.1553899f2d807p-57},  // 19
    {0x1.3ad129769d3d8p-2, 0x1.03d550487839ap-63},  // 20
    {0x1.4a00c9b0f3d20p-2, 0x1.823ba6bb08eadp-56},  // 21
    {0x1.591bc9fa2f597p-2, 0x1.7c74bac3fe0cbp-57},  // 22
    {0x1.682138a38d7f7p-2, -0x1.d889202444aadp-56},  // 23
    {0x1.7710255764214p-2, -0x1.6ead7314bb6cep-57},  // 24
    {0x1.85e7a12826949p-2, 0x1.8a40e9b5face0p-56},  // 25
    {0x1.94a6be9f546c5p-2, -0x1.69ce13e683f58p-56},  // 26
    {0x1.a34c91cc50ccap-2, -0x1.a310e3b50cecdp-58},  // 27
    {0x1.b1d8305321617p-2, -0x1.ae242cb99f519p-56},  // 28
    {0x1.c048b17b140a3p-2, 0x1.19fe6757e9fa7p-57},  // 29
    {0x1.ce9d2e3d4a51fp-2, -0x1.2fc8a12dae298p-57},  // 30
    {0x1.dcd4c15329c9ap-2, 0x1.0d4c6e171fd9ap-56},  // 31
    {0x1.eaee8744b05f0p-2, -0x1.789b43c9b027dp-58},  // 32
    {0x1.f8e99e76abc97p-2, 0x1.9d950af2d00a3p-58},  // 33
    {0x1.0362939c69955p-1, -0x1.2d8cd78397b01p-55},  // 34
    {0x1.0a4021e9e1001p-1, -0x1.6f643a13914f6p-55},  // 35
    {0x1.110d0c4b69c3bp-1, 0x1.d918998809981p-55},  // 36
    {0x1.17c8e5f2eedb0p-1, 0x1.35e57102e2488p-57},  // 37
    {0x1.1e7343236574cp-1, 0x1.22a3fa4f41d5ap-56},  // 38
    {0x1.250bb93788bbbp-1, 0x1.ea3d02457bccep-56},  // 39
    {0x1.2b91dea88421ep-1, -0x1.fa371db216ab0p-55},  // 40
    {0x1.32054b148bc4fp-1, 0x1.f6b42095a135bp-55},  // 41
    {0x1.386597456282bp-1, -0x1.10fada93b07a8p-56},  // 42
    {0x1.3eb25d36cd53ap-1, -0x1.be570e1570fc0p-58},  // 43
    {0x1.44eb381cf386bp-1, -0x1.3ed6c1e6a5505p-55},  // 44
    {0x1.4b0fc46aab761p-1, 0x1.0da05738cc59cp-61},  // 45
    {0x1.511f9fd7b351cp-1, -0x1.5c0e861c48831p-55},  // 46
    {0x1.571a6966d59b3p-1, 0x1.c843b4d0fb197p-58},  // 47
    {0x1.5cffc16bf8f0dp-1, 0x1.96cb370eb578ap-55},  // 48
    {0x1.62cf49921ac79p-1, -0x1.edd9855b6241ap-55},  // 49
    {0x1.6888a4e134b2fp-1, -0x1.6b7d37644d5e6p-55},  // 50
    {0x1.6e2b77c40bde1p-1, -0x1.0e729857fad53p-56},  // 51
    {0x1.73b7680dea578p-1, -0x1.2248306dc12a2p-56},  // 52
    {0x1.792c1d0041d52p-1, -0x1.abf05eeb354ebp-55},  // 53
    {0x1.7e893f5037959p-1, 0x1.0eefbaa650c4cp-55},  // 54
    {0x1.83ce792c1906ep-1, -0x1.f3899682b4a7dp-56},  // 55
    {0x1.88fb7640b8da2p-1, -0x1.49987c11efaa3p-55},  // 56
    {0x1.8e0fe3beb42f8p-1, 0x1.324c55de9ed0bp-55},  // 57
    {0x1.930b705f9f85ap-1, -0x1.09ae60f413f40p-61},  // 58
    {0x1.97edcc6b1b193p-1, 0x1.93523ce2c8213p-55},  // 59
    {0x1.9cb6a9bbce64bp-1, -0x1.4f3e7a32f8d0cp-56},  // 60
    {0x1.a165bbc44a6f1p-1, -0x1.25d120e45579ap-55},  // 61
    {0x1.a5fab793d29c8p-1, 0x1.7482b1e8e6d85p-55},  // 62
    {0x1.aa7553db0bb41p-1, -0x1.ddb562ca148f2p-56},  // 63
    {0x1.aed548f090ceep-1, 0x1.06374f484e288p-59},  // 64
    {0x1.b31a50d56de8fp-1, -0x1.4d46c15ba8ea7p-55},  // 65
    {0x1.b74427397fca2p-1, 0x1.da351af253ee4p-55},  // 66
    {0x1.bb52897fb9032p-1, 0x1.953ad2e7b7f06p-55},  // 67
    {0x1.bf4536c24bb85p-1, 0x1.97632053703f0p-55},  // 68
    {0x1.c31befd6b7f98p-1, -0x1.767b85f1a5287p-55},  // 69
    {0x1.c6d67751be646p-1, 0x1.d163b7b4fe389p-56},  // 70
    {0x1.ca74918b36d3dp-1, -0x1.01b062b75945ep-55},  // 71
    {0x1.cdf604a1cadcep-1, -0x1.6b50757f2fa40p-56},  // 72
    {0x1.d15a987e93dfcp-1, 0x1.7d89c8d349c80p-55},  // 73
    {0x1.d4a216d89c717p-1, 0x1.d4810b29c8736p-55},  // 74
    {0x1.d7cc4b3844e67p-1, 0x1.3f6e971be3f02p-55},  // 75
    {0x1.dad902fa8ac87p-1, 0x1.ea5e370875907p-58},  // 76
    {0x1.ddc80d5433024p-1, -0x1.5a6ac4bf29104p-55},  // 77
    {0x1.e0993b54d68f6p-1, -0x1.f26cc0d6a7cecp-58},  // 78
    {0x1.e34c5fe9d17ebp-1, 0x1.f2ef95683b7d1p-61},  // 79
    {0x1.e5e14fe11418cp-1, 0x1.f26492c1c25a0p-57},  // 80
    {0x1.e857e1ebd5fd5p-1, -0x1.9d8e945823d2ap-56},  // 81
    {0x1.eaafeea12b0c4p-1, 0x1.d7af5fa4a5c74p-57},  // 82
    {0x1.ece9508079f14p-1, 0x1.2b2c513ff0cf6p-55},  // 83
    {0x1.ef03e3f3d42a2p-1, 0x1.0572b0573c404p-59},  // 84
    {0x1.f0ff87522f62cp-1, -0x1.fd676d1225f8cp-55},  // 85
    {0x1.f2dc1ae18002ep-1, -0x1.be7521dc7c740p-58},  // 86
    {0x1.f49980d8b4cc7p-1, -0x1.881ca7411b5f8p-56},  // 87
    {0x1.f6379d619369dp-1, 0x1.6b296ac1928abp-55},  // 88
    {0x1.f7b6569a75cf8p-1, -0x1.14cbbb7799b36p-56},  // 89
    {0x1.f9159497e853fp-1, 0x1.66c77a4219a37p-56},  // 90
    {0x1.fa55416628652p-1, 0x1.c8aa2f23a4669p-55},  // 91
    {0x1.fb75490a83c2cp-1, 0x1.d9fbeed39ae46p-55},  // 92
    {0x1.fc7599849827bp-1, 0x1.feee53c5da7cfp-56},  // 93
    {0x1.fd5622cf734eap-1, 0x1.576f5c33de713p-55},  // 94
    {0x1.fe16d6e293400p-1, -0x1.53fdcb5496323p-55},  // 95
    {0x1.feb7a9b2c6d8bp-1, -0x1.0c8f40129a886p-56},  // 96
    {0x1.ff389132ee7c6p-1, 0x1.400f472356ae9p-55},  // 97
    {0x1.ff9985549ce69p-1, 0x1.57aa6cfbfc93dp-55},  // 98
    {0x1.ffda80089810bp-1, -0x1.e60e93f33d826p-56},  // 99
    {0x1.fffb7d3f3a253p-1, -0x1.2d4934e6c1f3dp-56},  // 100
    {0x1.fffc7ae8b279cp-1, -0x1.1fa8b32bcbba5p-55},  // 101
};

// 1/4!: hi 0.041666666666666664 (0x3FA5555555555555), lo 2.3129646346357427e-18 (0x3C45555555555555).
constexpr DD kCosC4 = {0x1.5555555555555p-5, 0x1.5555555555555p-59};
// -1/6!: hi -0.001388888888888889 (0xBF56C16C16C16C17), lo 5.300543954373577e-20 (0x3BEF49F49F49F49F).
constexpr DD kCosC6 = {-0x1.6c16c16c16c17p-10, 0x1.f49f49f49f49fp-65};
// 1/8! rounded: 2.48015873015873e-05, bits 0x3EFA01A01A01A01A.
constexpr double kCosC8 = 0x1.a01a01a01a01ap-16;
// -1/10! rounded: -2.755731922398589e-07, bits 0xBE927E4FB7789F5C.
constexpr double kCosC10 = -0x1.27e4fb7789f5cp-22;
// -1/3!: hi -0.16666666666666666 (0xBFC5555555555555), lo -9.25185853854297e-18 (0xBC65555555555555).
constexpr DD kSinC3 = {-0x1.5555555555555p-3, -0x1.5555555555555p-57};
// 1/5!: hi 0.008333333333333333 (0x3F81111111111111), lo 1.1564823173178714e-19 (0x3C01111111111111).
constexpr DD kSinC5 = {0x1.1111111111111p-7, 0x1.1111111111111p-63};
// -1/7!: hi -0.0001984126984126984 (0xBF2A01A01A01A01A), lo -1.7209558293420705e-22 (0xBB6A01A01A01A01A).
constexpr DD kSinC7 = {-0x1.a01a01a01a01ap-13, -0x1.a01a01a01a01ap-73};
// 1/9! rounded: 2.7557319223985893e-06, bits 0x3EC71DE3A556C734.
constexpr double kSinC9 = 0x1.71de3a556c734p-19;
// -1/11! rounded: -2.505210838544172e-08, bits 0xBE5AE64567F544E4.
constexpr double kSinC11 = -0x1.ae64567f544e4p-26;

}  // namespace exp_cos_tables
}  // namespace veltrane

#endif
