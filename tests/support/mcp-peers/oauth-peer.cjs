// The OAuth 2 authorization server the connector tests sign in against:
// oauth2-mock-server from <peers folder>/node_modules, on 127.0.0.1 at a port the
// system picks. Prints its issuer URL as the first line, then serves until killed.
//   node oauth-peer.cjs <peers folder>
// A refresh with the refresh token "revoked-by-peer" is answered invalid_grant,
// as a provider does once the presenter took the app's access away.
'use strict';
const path = require('path');

const { OAuth2Server } = require(path.resolve(process.argv[2], 'node_modules', 'oauth2-mock-server'));

(async () => {
  const server = new OAuth2Server();
  await server.issuer.keys.generate('RS256');
  server.service.on('beforeResponse', (response, req) => {
    if (req.body && req.body.grant_type === 'refresh_token' && req.body.refresh_token === 'revoked-by-peer') {
      response.statusCode = 400;
      response.body = { error: 'invalid_grant', error_description: 'the refresh token was revoked' };
    }
  });
  await server.start(0, '127.0.0.1');
  // By address: the app sends tokens only to https or to this machine's loopback address.
  server.issuer.url = 'http://127.0.0.1:' + server.address().port;
  process.stdout.write(server.issuer.url + '\n');
})().catch((error) => {
  console.error(error);
  process.exit(1);
});
