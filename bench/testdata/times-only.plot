# SNMPAddUser, new user
16 0.35076 0.148
64 0.40404 0.148


# SNMPAddUser, re-add with password
16 0.779467 0.296
64 0.897867 0.296


# SNMPAddUser, change without password
16 1.1692 0.444
64 1.3468 0.444


# SNMPDelUser
16 1.55893 0.592
64 1.79573 0.592


# SNMPGetUser
16 1.94867 0.74
64 2.24467 0.74


# SNMPFindUser


# InitBackupConf
16 2.3384 0.888
64 2.6936 0.888


# ModUserSnmpdConf
16 2.72813 1.036
64 3.14253 1.036


