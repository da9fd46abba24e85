# SNMPAddUser, new user
64 1.23 0.41
1000 8.25 2.75


# SNMPAddUser, re-add with password
64 0.82 0.546667
1000 5.5 3.66667


# SNMPAddUser, change without password
64 1.23 0.82
1000 8.25 5.5


# SNMPDelUser
64 1.64 1.09333
1000 11 7.33333


# SNMPGetUser
64 2.05 1.36667
1000 13.75 9.16667


# SNMPFindUser


# InitBackupConf
64 2.46 1.64
1000 1 0.5
2000 2 1
4000 4 2
8000 8 4


# ModUserSnmpdConf
64 2.87 1.91333
1000 1 0.5
2000 4 2
4000 16 8


